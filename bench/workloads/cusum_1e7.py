# CUSUM of 10000000 elements (mod(i * 0.618..., 1)), @REPS@ times; the checksum is the last running sum.
import numpy as np
n = 10000000
x = np.fmod(np.arange(1.0, n + 1) * 0.6180339887498949, 1.0)
reps = @REPS@
for r in range(reps):
    c = np.cumsum(x)
print("%.17g" % c[n - 1])
