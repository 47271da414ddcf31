# SOLVE with one right-hand side of the @N@ x @N@ matrix a = uniform + n*I, @REPS@ times; the uniform part is mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is u * x (u = 1:n).
import numpy as np

n = @N@
k = np.arange(1.0, n * n + 1)
a = (np.mod(k * 7919, 1000003) / 1000003).reshape(n, n) + n * np.eye(n)
u = np.arange(1.0, n + 1)
for r in range(@REPS@):
    x = np.linalg.solve(a, u)
print("%.17g" % (u @ x))
