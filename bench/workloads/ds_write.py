# np.save of a 1e6 x 10 matrix, @REPS@ times; the inputs are mod(k*7919, 1000003)/1000003 for k = 1 .. 1e7, row by row; the checksum is the sum of the matrix.
import numpy as np

k = np.arange(1.0, 10000001.0)
a = (np.mod(k * 7919, 1000003) / 1000003).reshape(1000000, 10)
for r in range(@REPS@):
    np.save("@DATA@/w.npy", a)
print("%.17g" % a.sum())
