# RANK of 1000000 elements (a 1 x n row of mod(i * 0.618..., 1) with every tenth value repeated once: ties by position), @REPS@ times; the checksum adds the ranks of the first, middle and last element.
import numpy as np
n = 1000000
i = np.arange(1.0, n + 1)
x = np.fmod((i - np.fmod(i, 10) * (np.fmod(i, 10) == 1)) * 0.6180339887498949, 1.0)
reps = @REPS@
for r in range(reps):
    k = np.empty(n)
    k[np.argsort(x, kind="stable")] = np.arange(1.0, n + 1)
print("%.17g" % (k[0] + k[n // 2 - 1] + k[n - 1]))
