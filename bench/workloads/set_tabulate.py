# TABULATE of @N@ values int(1000 v) of v = mod(k*7919, 1000003)/1000003 (1000 levels), @REPS@ times. Checksum: the count of levels and the sum of level times frequency.
import numpy as np

n = @N@
k = np.arange(1.0, n + 1)
x = np.floor(1000 * (np.mod(k * 7919, 1000003) / 1000003))
for r in range(@REPS@):
    lv, fq = np.unique(x, return_counts=True)
print("%.17g" % (lv.size + (lv * fq).sum()))
