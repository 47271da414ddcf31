# optim BFGS with the gradient on the More-Garbow-Hillstrom problem @P@ from its standard start, @REPS@ times; at most 5000 iterations, the default reltol. Then one run more that prints the evaluations of the objective and the gradient (counted by wrappers); the optimum is the last number.
source("@PROBLEMS@")
p <- get("@P@")
nfev <- 0; ngrad <- 0
f <- function(x) { nfev <<- nfev + 1; p$f(x) }
g <- function(x) { ngrad <<- ngrad + 1; p$g(x) }
x0 <- @RX0@
ctl <- list(maxit = 5000)
for (r in 1:@REPS@) res <- optim(x0, f, g, method = "BFGS", control = ctl)
nfev <- 0; ngrad <- 0
res <- optim(x0, f, g, method = "BFGS", control = ctl)
cat(sprintf("COUNTS nfev=%d ngev=%d rc=%d\n", nfev, ngrad, res$convergence))
cat(sprintf("%.6e\n", p$f(res$par)))
