# SciPy's minimize(method="COBYLA") on @FUN@ from its standard start, @REPS@ times; rhobeg 0.5 and tol 1e-8 (rhoend), at most 20000 evaluations; bounds and equalities as inequalities (this COBYLA takes neither). Prints the optimum and the evaluations of one run; the optimum is the last number.
import numpy as np
from scipy.optimize import minimize

fun = "@FUN@"
if fun == "hs71":
    f = lambda x: x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]
    g = lambda x: np.concatenate(([np.sum(x**2) - 40, 40 - np.sum(x**2), x[0] * x[1] * x[2] * x[3] - 25],
                                  x - 1, 5 - x))
    x0 = np.array([1.0, 5, 5, 1])
elif fun == "hs37":
    f = lambda x: -x[0] * x[1] * x[2]
    g = lambda x: np.concatenate(([72 - x[0] - 2 * x[1] - 2 * x[2], x[0] + 2 * x[1] + 2 * x[2]], x, 42 - x))
    x0 = np.array([10.0, 10, 10])
else:
    f = lambda x: np.sum((x - 1)**2)
    g = lambda x: np.array([4 - np.sum(x**2), 9 - np.sum((x - 0.5)**2), 1 - x[0] - x[1],
                            2 - np.sum(x[[0, 2, 4, 6, 8]]), 0.5 + x[9] - x[0]])
    x0 = np.zeros(10)
for r in range(@REPS@):
    res = minimize(f, x0, method="COBYLA", constraints=[{"type": "ineq", "fun": g}],
                   options={"rhobeg": 0.5, "tol": 1e-8, "maxiter": 20000})
print("COUNTS nfev=%d rc=%d" % (res.nfev, res.status))
print("%.10e" % res.fun)
