# dfoptim::nmkb (Nelder-Mead under the bounds -10 and 10) on @FUN@ at n = @N@ from its standard start, @REPS@ times; tol 1e-8, at most 20000 evaluations. Then one run more that prints the optimum, the evaluations and the restarts (nmkb counts no iterations); the optimum is the last number.
suppressMessages(library(dfoptim))
rosen <- function(x) {
  k <- seq(2, length(x), by = 2)
  sum(100 * (x[k] - x[k - 1]^2)^2 + (1 - x[k - 1])^2)
}
wood <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2 + 90 * (x[4] - x[3]^2)^2 + (1 - x[3])^2 +
  10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1)
fn <- get("@FUN@")
x0 <- if ("@FUN@" == "wood") c(-3, -1, -3, -1) else rep(c(-1.2, 1), @N@ / 2)
ctl <- list(tol = 1e-8, maxfeval = 20000)
for (r in seq_len(@REPS@)) res <- nmkb(x0, fn, lower = -10, upper = 10, control = ctl)
res <- nmkb(x0, fn, lower = -10, upper = 10, control = ctl)
cat(sprintf("COUNTS nfev=%d restarts=%d rc=%d\n", as.integer(res$feval), as.integer(res$restarts), as.integer(res$convergence)))
cat(sprintf("%.6e\n", res$value))
