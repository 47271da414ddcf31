# c = exp(a) over a 1000 x 1000 matrix, @REPS@ times; the checksum is the sum of c.
import numpy as np

i = np.arange(1, 1000001, dtype=np.float64)
a = (np.mod(i * 7, 1000) / 1000).reshape(1000, 1000)
b = (np.mod(i * 13, 997) / 997).reshape(1000, 1000)
for r in range(@REPS@):
    c = np.exp(a)
print("%.17g" % c.sum())
