# @FUN@ from its standard start with its gradient, @REPS@ times, by optim(method = "BFGS") with its default tolerances; prints the evaluations of one run and the optimum (the last number).
FUN <- "@FUN@"; N <- @N@
source("@PROBLEMS@")
run <- function() optim(x0, fn, gr, method = "BFGS", control = list(maxit = 2000))
for (r in 1:@REPS@) res <- run()
nfev <- 0; ngev <- 0; res <- run()
cat(sprintf("COUNTS nfev=%d ngev=%d rc=%d\n", nfev, ngev, res$convergence))
cat(sprintf("%.6e\n", res$value))
