#!/usr/bin/python3
"""Reference values of edges.qor's rank-deficient case: the minimum-norm
least-squares solution of J x = y with two equal columns, by
numpy.linalg.lstsq, and its residual sum of squares. Prints x1, x2, x3 and
the sum, which edges.qor holds as literals."""
import numpy as np

a = np.array([1, 2, 3, 4, 5], dtype=float)
c = np.array([1, 0, 1, 0, 2], dtype=float)
y = np.array([2, 1, 4, 3, 9], dtype=float)
J = np.column_stack([a, a, c])
x, *_ = np.linalg.lstsq(J, y, rcond=None)
rss = float(np.sum((J @ x - y) ** 2))
print(" ".join(repr(float(v)) for v in x), repr(rss))
