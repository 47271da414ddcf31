# np.load of a 1e6 x 10 matrix, @REPS@ times (ds_read_setup writes it); the checksum is the sum of the matrix.
import numpy as np

for r in range(@REPS@):
    b = np.load("@DATA@/r.npy")
print("%.17g" % b.sum())
