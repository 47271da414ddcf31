# @FUN@ from its standard start with its gradient, @REPS@ times, by nlminb with its default tolerances; prints the evaluations of one run and the optimum (the last number).
FUN <- "@FUN@"; N <- @N@
source("@PROBLEMS@")
run <- function() nlminb(x0, fn, gr, control = list(iter.max = 2000, eval.max = 10000))
for (r in 1:@REPS@) res <- run()
nfev <- 0; ngev <- 0; res <- run()
cat(sprintf("COUNTS nfev=%d ngev=%d iter=%d rc=%d\n", nfev, ngev, res$iterations, res$convergence))
cat(sprintf("%.6e\n", res$objective))
