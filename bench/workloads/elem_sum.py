# The reduction c = sum(a) over a 1000 x 1000 matrix, @REPS@ times; the inputs are mod(k*7919, 1000003)/1000003 for k = 1 .. 2e6, row by row; the checksum is the sum of c.
import numpy as np

k = np.arange(1.0, 1000001.0)
a = (np.mod(k * 7919, 1000003) / 1000003).reshape(1000, 1000)
b = (np.mod((k + 1000000) * 7919, 1000003) / 1000003).reshape(1000, 1000)
for r in range(@REPS@):
    c = a.sum()
print("%.17g" % c.sum())
