# DET of d = @SCALE@ a (a power of two that keeps the determinant in range), where a is the @N@ x @N@ matrix uniform + n*I, @REPS@ times; the uniform part is mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is the determinant.
import numpy as np

n = @N@
k = np.arange(1.0, n * n + 1)
a = (np.mod(k * 7919, 1000003) / 1000003).reshape(n, n) + n * np.eye(n)
d = @SCALE@ * a
for r in range(@REPS@):
    x = np.linalg.det(d)
print("%.17g" % (x))
