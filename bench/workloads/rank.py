# RANK of @N@ elements, @REPS@ times: floor(1000 v) of v = mod(k*7919, 1000003)/1000003, a 1 x n row whose equal values rank by position; the checksum is the sum of every 1000th rank and the first.
import numpy as np

n = @N@
k = np.arange(1.0, n + 1)
x = np.floor(1000 * (np.mod(k * 7919, 1000003) / 1000003))
for r in range(@REPS@):
    q = np.empty(n)
    q[np.argsort(x, kind="stable")] = np.arange(1.0, n + 1)
print("%.17g" % (q[0] + q[999::1000].sum()))
