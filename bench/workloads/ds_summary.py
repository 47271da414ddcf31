# The statistics of ds_summary.qor through np.load and np.bincount (counts, sums, sums of squares), minima and maxima over the sorted groups, @REPS@ times; the checksum is the sum of every statistic.
import numpy as np

for r in range(@REPS@):
    a = np.load("@DATA@/m.npy")
    g = a[:, 0].astype(np.intp)
    x = a[:, 1:]
    n = np.bincount(g)
    keep = n > 0
    s = np.stack([np.bincount(g, x[:, j]) for j in range(x.shape[1])], axis=1)[keep]
    ss = np.stack([np.bincount(g, x[:, j] * x[:, j]) for j in range(x.shape[1])], axis=1)[keep]
    n = n[keep].astype(float)
    m = s / n[:, None]
    sd = np.sqrt((ss - s * m) / (n[:, None] - 1))
    o = np.argsort(g, kind="stable")
    starts = np.concatenate(([0], np.cumsum(n[:-1]).astype(np.intp)))
    mn = np.minimum.reduceat(x[o], starts, axis=0)
    mx = np.maximum.reduceat(x[o], starts, axis=0)
print("%.17g" % (n.sum() * x.shape[1] + m.sum() + sd.sum() + mn.sum() + mx.sum()))
