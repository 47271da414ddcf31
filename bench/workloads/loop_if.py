# A loop whose body takes one branch or the other: 100000 steps, @REPS@ times; the checksum is s.
import numpy as np

for r in range(@REPS@):
    s = 0.0
    for i in range(1, 100001):
        if i > 50000:
            s = s + 1
        else:
            s = s - 0.5
print("%.17g" % s)
