# nlminb with gradient and Hessian on the More-Garbow-Hillstrom problem @P@ from its standard start, @REPS@ times; abs.tol 0 and its default relative tolerances. Then one run more that prints the evaluations of the objective, gradient and Hessian (counted by wrappers) and the iterations; the optimum is the last number.
source("@PROBLEMS@")
p <- get("@P@")
nfev <- 0; ngrad <- 0; nhess <- 0
f <- function(x) { nfev <<- nfev + 1; p$f(x) }
g <- function(x) { ngrad <<- ngrad + 1; p$g(x) }
h <- function(x) { nhess <<- nhess + 1; p$h(x) }
x0 <- @RX0@
ctl <- list(eval.max = 2000, iter.max = 500, abs.tol = 0)
for (r in 1:@REPS@) res <- nlminb(x0, f, g, h, control = ctl)
nfev <- 0; ngrad <- 0; nhess <- 0
res <- nlminb(x0, f, g, h, control = ctl)
cat(sprintf("COUNTS nfev=%d ngrad=%d nhess=%d iter=%d rc=%d\n", nfev, ngrad, nhess, res$iterations, res$convergence))
cat(sprintf("%.6e\n", p$f(res$par)))
