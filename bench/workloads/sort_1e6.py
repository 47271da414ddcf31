# SORT of a 1000000 x 2 matrix by its first column (distinct keys mod(i * 0.618..., 1), the row number beside), @REPS@ times; the checksum adds the row numbers that end up first, in the middle and last.
import numpy as np
n = 1000000
i = np.arange(1.0, n + 1)
x = np.column_stack((np.fmod(i * 0.6180339887498949, 1.0), i))
reps = @REPS@
for r in range(reps):
    s = x[np.argsort(x[:, 0], kind="stable")]
print("%.17g" % (s[0, 1] + s[n // 2 - 1, 1] + s[n - 1, 1]))
