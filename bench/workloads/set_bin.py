# BIN of @N@ values v = mod(k*7919, 1000003)/1000003 into 100 intervals of the cut points (0:100)/100, left closed, @REPS@ times. Checksum: the count and the sum of the bin numbers.
import numpy as np

n = @N@
k = np.arange(1.0, n + 1)
x = np.mod(k * 7919, 1000003) / 1000003
cuts = np.arange(0.0, 101) / 100
for r in range(@REPS@):
    b = np.searchsorted(cuts, x, side="right")
print("%.17g" % (b.size + b.sum()))
