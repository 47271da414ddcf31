# @FUN@ from its standard start with its gradient, @REPS@ times, by nloptr NLOPT_LD_LBFGS with its default tolerances; prints the evaluations of one run and the optimum (the last number).
FUN <- "@FUN@"; N <- @N@
source("@PROBLEMS@")
suppressMessages(library(nloptr))
run <- function() nloptr(x0, fn, gr, opts = list(algorithm = "NLOPT_LD_LBFGS", xtol_rel = 1e-8, maxeval = 10000))
for (r in 1:@REPS@) res <- run()
nfev <- 0; ngev <- 0; res <- run()
cat(sprintf("COUNTS nfev=%d ngev=%d iter=%d rc=%d\n", nfev, ngev, res$iterations, res$status))
cat(sprintf("%.6e\n", res$objective))
