# UNIQUE of @N@ character elements, the 12-wide decimal texts of int(50000 v) of v = mod(k*7919, 1000003)/1000003 (50000 distinct), @REPS@ times. Checksum: the count and the total length of the result.
import numpy as np

n = @N@
k = np.arange(1.0, n + 1)
x = np.char.mod("%12d", np.floor(50000 * (np.mod(k * 7919, 1000003) / 1000003)).astype(np.int64))
for r in range(@REPS@):
    u = np.unique(x)
print("%.17g" % (u.size + np.char.str_len(u).sum()))
