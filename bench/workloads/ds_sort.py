# The sorts of ds_sort.qor through np.load, np.lexsort (stable) and np.save, @REPS@ times; the checksum is the sum of x3 weighted by its final position.
import numpy as np

for r in range(@REPS@):
    a = np.load("@DATA@/s_num.npy")
    t = np.load("@DATA@/s_t.npy")
    o = np.lexsort((-a[:, 1], a[:, 0]))
    np.save("@DATA@/o_num.npy", a[o])
    np.save("@DATA@/o_t.npy", t[o])
    a = np.load("@DATA@/o_num.npy")
    t = np.load("@DATA@/o_t.npy")
    o = np.lexsort((a[:, 1], -a[:, 0]))
    a = a[o]
    np.save("@DATA@/o_num.npy", a)
    np.save("@DATA@/o_t.npy", t[o])
print("%.17g" % (a[:, 2] * np.arange(1, a.shape[0] + 1)).sum())
