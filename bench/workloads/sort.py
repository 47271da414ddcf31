# SORT of an @N@ x 2 matrix by its first column, @REPS@ times: keys floor(1000 v) of v = mod(k*7919, 1000003)/1000003 (each about n/1000 times), the row number k beside. Equal keys may come in any order, so the checksum reads the key column only: the sum of every 1000th key and the first.
import numpy as np

n = @N@
k = np.arange(1.0, n + 1)
x = np.column_stack((np.floor(1000 * (np.mod(k * 7919, 1000003) / 1000003)), k))
for r in range(@REPS@):
    s = x[np.argsort(x[:, 0], kind="stable")]
print("%.17g" % (s[0, 0] + s[999::1000, 0].sum()))
