# Writes the arrays that ds_sort sorts: K1 (100 levels), K2 and X3 to X9 from mod(k*7919, 1000003)/1000003 (row by row) and a text T of 8 characters.
import numpy as np

k = np.arange(1.0, 9000001.0)
a = (np.mod(k * 7919, 1000003) / 1000003).reshape(1000000, 9)
a[:, 0] = np.floor(a[:, 0] * 100)
np.save("@DATA@/s_num.npy", a)
np.save("@DATA@/s_t.npy", np.char.rjust(np.char.mod("%d", (np.arange(1, 1000001) * 13) % 9973), 8).astype("S8"))
