#!/usr/bin/python3
"""The dense rank-two BFGS update B+ = B - B s s'B / s'B s + y y' / s'y in
NumPy at n = 50, 200 and 1000, on the pair of qnupdate.cpp; microseconds
per update, to set beside qor_qnupdate_bench."""
import timeit

import numpy as np

for n in (50, 200, 1000):
    i = np.arange(n)
    s = np.fmod((i + 1) * 7919.0, 1000003.0) / 1000003.0 - 0.5
    y = (2.0 + i % 7) * s
    B = np.eye(n)

    def step():
        global B
        bs = B @ s
        B = B - np.outer(bs, bs) / (s @ bs) + np.outer(y, y) / (s @ y)

    reps = max(10, 2000000 // (n * n))
    t = min(timeit.repeat(step, number=reps, repeat=3)) / reps
    print("numpy BFGS n=%d: %.2f us per update" % (n, t * 1e6))
