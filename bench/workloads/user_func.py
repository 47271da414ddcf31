# A user function called 1e6 times in a loop, @REPS@ times; the checksum is the sum of its values over 1e6.
import numpy as np

def f(x):
    return x * 0.5 + 1


for r in range(@REPS@):
    s = 0.0
    for i in range(1, 1000001):
        s = s + f(i)
print("%.17g" % (s / 1000000))
