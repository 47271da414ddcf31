#!/usr/bin/python3
"""KKT multipliers at the solutions of Hock-Schittkowski 21, 35 and 118.

At a solution x* the gradient is a combination of the active constraints'
normals: g = sum_i u_i a_i, with a lower bound's normal e_j, an upper
bound's -e_j and a row a'x >= b's normal a. numpy.linalg.lstsq solves for
u; the residual shows that x* is a KKT point. test_nlp_active.cpp embeds
the printed numbers.
"""
import numpy as np


def active(n, lower, upper, rows, rhs, x, tol=1e-9):
    """Active lower bounds, upper bounds and rows (a x >= b) at x."""
    lo = [j for j in range(n) if lower[j] is not None and abs(x[j] - lower[j]) <= tol]
    up = [j for j in range(n) if upper[j] is not None and abs(x[j] - upper[j]) <= tol]
    act = [i for i in range(len(rows)) if abs(np.dot(rows[i], x) - rhs[i]) <= tol]
    return lo, up, act


def solve(name, n, lower, upper, rows, rhs, x, g):
    lo, up, act = active(n, lower, upper, rows, rhs, x)
    cols = []
    for j in lo:
        e = np.zeros(n); e[j] = 1.0; cols.append(e)
    for j in up:
        e = np.zeros(n); e[j] = -1.0; cols.append(e)
    for i in act:
        cols.append(np.asarray(rows[i], dtype=float))
    A = np.column_stack(cols)
    u, res, rank, _ = np.linalg.lstsq(A, g, rcond=None)
    print(name, "lower", lo, "upper", up, "rows", act, "rank", rank, "of", A.shape[1])
    print("  residual %.3g" % np.linalg.norm(A @ u - g))
    print("  u =", ", ".join("%.17g" % v for v in u))


# HS21: f = 0.01 x1^2 + x2^2 - 100; 2 <= x1 <= 50, -50 <= x2 <= 50; 10 x1 - x2 >= 10.
x = np.array([2.0, 0.0])
solve("HS21", 2, [2, -50], [50, 50], [[10, -1]], [10], x, np.array([0.02 * x[0], 2 * x[1]]))

# HS35: f = 9 - 8x1 - 6x2 - 4x3 + 2x1^2 + 2x2^2 + x3^2 + 2x1x2 + 2x1x3; x >= 0;
# -x1 - x2 - 2x3 >= -3.
x = np.array([4 / 3, 7 / 9, 4 / 9])
g = np.array([-8 + 4 * x[0] + 2 * x[1] + 2 * x[2], -6 + 4 * x[1] + 2 * x[0], -4 + 2 * x[2] + 2 * x[0]])
solve("HS35", 3, [0, 0, 0], [None] * 3, [[-1, -1, -2]], [-3], x, g)

# HS118: 15 variables, 24 difference rows and 5 sums.
n = 15
lower = [8, 43, 3] + [0] * 12
upper = [21, 57, 16] + [90, 120, 60] * 4
rows, rhs = [], []
hi = [13, 14, 13]
for k in range(1, 5):
    for m in range(3):
        a = np.zeros(n); a[3 * k + m] = 1; a[3 * k - 3 + m] = -1
        rows.append(a); rhs.append(-7.0)               # x_{3k+m} - x_{3k-3+m} >= -7
        rows.append(-a); rhs.append(7.0 - hi[m])       # ... <= hi - 7
for k, s in enumerate([60, 50, 70, 85, 100]):
    a = np.zeros(n); a[3 * k:3 * k + 3] = 1
    rows.append(a); rhs.append(float(s))
x = np.array([8, 49, 3, 1, 56, 0, 1, 63, 6, 3, 70, 12, 5, 77, 18], dtype=float)
g = np.zeros(n)
for k in range(5):
    g[3 * k] = 2.3 + 0.0002 * x[3 * k]
    g[3 * k + 1] = 1.7 + 0.0002 * x[3 * k + 1]
    g[3 * k + 2] = 2.2 + 0.0003 * x[3 * k + 2]
solve("HS118", n, lower, upper, rows, rhs, x, g)
