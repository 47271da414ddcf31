# Grows a matrix row by row, x = x // row, to 10000 rows of 3, @REPS@ times; the checksum is the sum of the last matrix.
import numpy as np
reps = @REPS@
for r in range(reps):
    x = np.zeros((1, 3))
    for i in range(1, 10000):
        x = np.vstack((x, [i, 2, -i]))
print("%.17g" % x.sum())
