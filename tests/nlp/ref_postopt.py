#!/usr/bin/python3
"""Reference optima of the problems in tests/lang/nlp/postopt_*.qor.

Each problem's stationary points are found from its gradient (a polynomial
root or a KKT system solved by numpy.linalg), and the Hessian's (or the
reduced Hessian's) eigenvalues tell a minimum from a saddle. The scripts
embed the printed numbers.
"""
import numpy as np

np.set_printoptions(precision=17)


def report(name, x, f, h):
    print("%s: x = %s, f = %.17g, Hessian eigenvalues %s" % (
        name, ", ".join("%.17g" % v for v in x), f, np.linalg.eigvalsh(h)))


# f = x1^2 - x2^2 + x2^4: g = (2 x1, -2 x2 + 4 x2^3), H = diag(2, -2 + 12 x2^2).
# From (0.5, 0) x2 stays 0 along exact gradients, so a run reaches (0, 0).
saddle = lambda x: x[0] ** 2 - x[1] ** 2 + x[1] ** 4
for r in sorted(np.roots([4.0, 0.0, -2.0, 0.0]).real):
    x = np.array([0.0, r])
    report("saddle problem, stationary point", x, saddle(x), np.diag([2.0, -2.0 + 12.0 * r * r]))

# f = x1^2 - x2^2 + 100 x2^4: g2 = -2 x2 + 400 x2^3, H = diag(2, -2 + 1200 x2^2).
steep = lambda x: x[0] ** 2 - x[1] ** 2 + 100 * x[1] ** 4
for r in sorted(np.roots([400.0, 0.0, -2.0, 0.0]).real):
    x = np.array([0.0, r])
    report("steep saddle problem, stationary point", x, steep(x), np.diag([2.0, -2.0 + 1200.0 * r * r]))

# f = (x1 - 1)^2 + x2^2 from its minimum (1, 0).
report("quadratic at its minimum", [1.0, 0.0], 0.0, np.diag([2.0, 2.0]))

# f = (x1 - 2)^2 + (x2 - 1)^2 + x3^2 with x1 <= 1 and x2 fixed at 0.5: the
# bound holds x1, so the gradient there is the bound's multiplier.
x = np.array([1.0, 0.5, 0.0])
g = np.array([2 * (x[0] - 2), 2 * (x[1] - 1), 2 * x[2]])
print("bounded quadratic: x = %s, f = %.17g, multiplier of x1 <= 1: %.17g" % (
    ", ".join("%.17g" % v for v in x), (x[0] - 2) ** 2 + (x[1] - 1) ** 2 + x[2] ** 2, -g[0]))



def kkt(name, G, c, A, b, x0):
    """min 1/2 x'Gx + c'x subject to A x = b (the active constraints): the
    KKT system, the multipliers and the reduced Hessian's eigenvalues."""
    n, m = G.shape[0], A.shape[0]
    K = np.block([[G, -A.T], [A, np.zeros((m, m))]])
    sol = np.linalg.solve(K, np.concatenate([-c, b]))
    x, u = sol[:n], sol[n:]
    Z = np.linalg.svd(A)[2][m:].T  # null space of the active rows
    f = 0.5 * x @ G @ x + c @ x + x0
    print("%s: x = %s, f = %.17g, multipliers %s, reduced Hessian eigenvalues %s" % (
        name, ", ".join("%.17g" % v for v in x), f, u,
        np.linalg.eigvalsh(Z.T @ G @ Z) if Z.size else "none"))


# (x1 - 1)^2 + x2^2 on x1 + x2 = 1 (the rows x1 + x2 >= 1 and
# x1 + x2 <= 0.99999995 meet only at a relaxed tolerance).
kkt("quadratic on x1 + x2 = 1", 2.0 * np.eye(2), np.array([-2.0, 0.0]), np.array([[1.0, 1.0]]), np.array([1.0]), 1.0)
# HS21: f = 0.01 x1^2 + x2^2 - 100; 2 <= x1 <= 50, -50 <= x2 <= 50;
# 10 x1 - x2 >= 10. Active: x1 = 2.
kkt("HS21", np.diag([0.02, 2.0]), np.zeros(2), np.array([[1.0, 0.0]]), np.array([2.0]), -100.0)
# HS35: f = 9 - 8 x1 - 6 x2 - 4 x3 + 2 x1^2 + 2 x2^2 + x3^2 + 2 x1 x2 + 2 x1 x3;
# x >= 0; x1 + x2 + 2 x3 <= 3, active at the solution (written -x1 - x2 - 2 x3 >= -3).
kkt("HS35", np.array([[4.0, 2.0, 2.0], [2.0, 4.0, 0.0], [2.0, 0.0, 2.0]]), np.array([-8.0, -6.0, -4.0]),
    np.array([[-1.0, -1.0, -2.0]]), np.array([-3.0]), 9.0)
