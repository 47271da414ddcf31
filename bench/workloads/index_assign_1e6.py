# Assigns x[idx] = v through the 1e6-element permutation idx = 1 + mod(7919 k, 1e6), @REPS@ times; the checksum is the sum of x weighted by the position.
import numpy as np
n = 1000000
idx = (np.arange(n) * 7919) % n
x = np.arange(1, n + 1) / 8
v = np.arange(n, 0, -1) / 4
w = np.arange(1, n + 1) / n
reps = @REPS@
for r in range(reps):
    x[idx] = v
print("%.17g" % (x * w).sum())
