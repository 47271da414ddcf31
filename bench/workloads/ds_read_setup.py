# Writes the matrix that ds_read reads: 1e6 x 10, mod(k*7919, 1000003)/1000003 for k = 1 .. 1e7, row by row.
import numpy as np

k = np.arange(1.0, 10000001.0)
np.save("@DATA@/r.npy", (np.mod(k * 7919, 1000003) / 1000003).reshape(1000000, 10))
