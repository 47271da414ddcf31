# UNIQUE of @N@ doubles, @REPS@ times: floor(100000 v) of v = mod(k*7919, 1000003)/1000003 (each value about ten times). Checksum: the count and the sum of the result.
import numpy as np

n = @N@
k = np.arange(1.0, n + 1)
x = np.floor(100000 * (np.mod(k * 7919, 1000003) / 1000003))
for r in range(@REPS@):
    u = np.unique(x)
print("%.17g" % (u.size + u.sum()))
