# CUSUM of @N@ elements v = mod(k*7919, 1000003)/1000003, @REPS@ times; the checksum is the last running sum.
import numpy as np

n = @N@
x = np.mod(np.arange(1.0, n + 1) * 7919, 1000003) / 1000003
for r in range(@REPS@):
    c = np.cumsum(x)
print("%.17g" % c[n - 1])
