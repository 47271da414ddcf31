# x[i] = 2*i into a preallocated row of 100000, @REPS@ times; the checksum is the sum of x.
import numpy as np

for r in range(@REPS@):
    x = np.zeros(100000)
    for i in range(100000):
        x[i] = 2 * (i + 1)
print("%.17g" % x.sum())
