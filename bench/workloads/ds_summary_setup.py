# Writes the matrix that ds_summary summarizes: 1e6 x 10, mod(k*7919, 1000003)/1000003 for k = 1 .. 1e7, row by row, the first column made a class of 100 groups.
import numpy as np

k = np.arange(1.0, 10000001.0)
a = (np.mod(k * 7919, 1000003) / 1000003).reshape(1000000, 10)
a[:, 0] = np.floor(a[:, 0] * 100)
np.save("@DATA@/m.npy", a)
