# The A * B product of @N@ x @N@ matrices filled by rows with cycles of 97 eighths and 89 quarters, @REPS@ times; the checksum is the sum of the result's elements.
import numpy as np
n = @N@
a = np.resize(np.arange(1, 98) / 8, (n, n))
b = np.resize(np.arange(1, 90) / 4, (n, n))
reps = @REPS@
for r in range(reps):
    c = a @ b
print("%.17g" % c.sum())
