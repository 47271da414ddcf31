# s = s + i*0.5 over 100000 steps, @REPS@ times; the checksum is s.
import numpy as np

for r in range(@REPS@):
    s = 0.0
    for i in range(1, 100001):
        s = s + i * 0.5
print("%.17g" % s)
