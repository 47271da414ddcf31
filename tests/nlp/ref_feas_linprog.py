#!/usr/bin/python3
"""Verdicts of scipy.optimize.linprog on the random feasibility problems of
NlpFeas.RandomProblemsAgainstLinearProgramming (tests/unit/test_nlp_feas.cpp).

Problem k (k = 0, 1, ...) comes from splitmix64 seeded with k + 1, the same
generator the test runs; its numbers are exact in both languages:
  n = 2 + next() % 59 variables, m = 1 + next() % 100 rows a'x >= b;
  each variable has a lower bound -(1 + 4u) when next() % 2, then an upper
  bound 1 + 4u when next() % 2 (u = (next() >> 11) / 2^53);
  row i: each coefficient is 2u - 1 when next() % 3 == 0, else 0, then
  a[next() % n] += 1; its right-hand side b = SCALE (2u - 1).
The linear program maximizes the margin t (at most 1) by which every row
and bound can be met, relative to 1 + |b|. The verdict is 1 (feasible)
when t >= 1e-6, 0 (infeasible) when t <= -1e-6 and -1 (too close to call
at the finder's tolerance; the test skips it) in between.

Run: /usr/bin/python3 tests/nlp/ref_feas_linprog.py
"""
import numpy as np
from scipy.optimize import linprog

MASK = (1 << 64) - 1
COUNT = 60
SCALE = 3.0


class SplitMix:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def u(self):
        return (self.next() >> 11) * 2.0 ** -53


def problem(k):
    g = SplitMix(k + 1)
    n = 2 + g.next() % 59
    m = 1 + g.next() % 100
    lo = np.full(n, -np.inf)
    up = np.full(n, np.inf)
    for j in range(n):
        if g.next() % 2:
            lo[j] = -(1 + 4 * g.u())
        if g.next() % 2:
            up[j] = 1 + 4 * g.u()
    A = np.zeros((m, n))
    b = np.zeros(m)
    for i in range(m):
        for j in range(n):
            if g.next() % 3 == 0:
                A[i, j] = 2 * g.u() - 1
        A[i, g.next() % n] += 1
        b[i] = SCALE * (2 * g.u() - 1)
    return n, m, lo, up, A, b


def margin(n, m, lo, up, A, b):
    # Variables (x, t); maximize t: minimize -t.
    c = np.zeros(n + 1)
    c[n] = -1
    rows, rhs = [], []
    for i in range(m):  # -(a'x) + t (1 + |b|) <= -b
        r = np.zeros(n + 1)
        r[:n] = -A[i]
        r[n] = 1 + abs(b[i])
        rows.append(r)
        rhs.append(-b[i])
    for j in range(n):
        if np.isfinite(lo[j]):  # -x + t (1 + |l|) <= -l
            r = np.zeros(n + 1)
            r[j] = -1
            r[n] = 1 + abs(lo[j])
            rows.append(r)
            rhs.append(-lo[j])
        if np.isfinite(up[j]):  # x + t (1 + |u|) <= u
            r = np.zeros(n + 1)
            r[j] = 1
            r[n] = 1 + abs(up[j])
            rows.append(r)
            rhs.append(up[j])
    bounds = [(None, None)] * n + [(-10, 1)]
    res = linprog(c, A_ub=np.array(rows), b_ub=np.array(rhs), bounds=bounds, method="highs")
    assert res.status == 0, res.message
    return -res.fun


verdicts = []
for k in range(COUNT):
    t = margin(*problem(k))
    verdicts.append(1 if t >= 1e-6 else 0 if t <= -1e-6 else -1)
print("feasible %d, infeasible %d, skipped %d" % (verdicts.count(1), verdicts.count(0), verdicts.count(-1)))
print("{" + ", ".join(str(v) for v in verdicts) + "}")
