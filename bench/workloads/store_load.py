# STORE then LOAD of the @N@ x @N@ matrix a, @REPS@ times, as np.save and np.load of a file; a(i, j) = mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is sum(a).
import os
import tempfile

import numpy as np

n = @N@
k = np.arange(1.0, n * n + 1)
a = (np.mod(k * 7919, 1000003) / 1000003).reshape(n, n)
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "a.npy")
    for r in range(@REPS@):
        np.save(path, a)
        del a
        a = np.load(path)
print("%.17g" % a.sum())
