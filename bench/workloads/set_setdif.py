# SETDIF of two vectors of @N@ doubles, @REPS@ times: a = int(800000 v(k)) and b = 200000 + int(800000 v(2k+1)) of v(k) = mod(k*7919, 1000003)/1000003 (values repeat). Checksum: the count and the sum of the result.
import numpy as np

n = @N@
k = np.arange(1.0, n + 1)
a = np.floor(800000 * (np.mod(k * 7919, 1000003) / 1000003))
b = 200000 + np.floor(800000 * (np.mod((2 * k + 1) * 7919, 1000003) / 1000003))
for r in range(@REPS@):
    u = np.setdiff1d(a, b)
print("%.17g" % (u.size + u.sum()))
