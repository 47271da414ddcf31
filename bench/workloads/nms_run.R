# optim(method = "Nelder-Mead") on @FUN@ at n = @N@ from its standard start, @REPS@ times; reltol 1e-8 (its default), at most 20000 iterations. Then one run more that prints the optimum and the evaluations (optim counts no iterations for this method); the optimum is the last number.
rosen <- function(x) {
  k <- seq(2, length(x), by = 2)
  sum(100 * (x[k] - x[k - 1]^2)^2 + (1 - x[k - 1])^2)
}
wood <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2 + 90 * (x[4] - x[3]^2)^2 + (1 - x[3])^2 +
  10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1)
fn <- get("@FUN@")
x0 <- if ("@FUN@" == "wood") c(-3, -1, -3, -1) else rep(c(-1.2, 1), @N@ / 2)
ctl <- list(reltol = 1e-8, maxit = 20000)
for (r in seq_len(@REPS@)) res <- optim(x0, fn, method = "Nelder-Mead", control = ctl)
res <- optim(x0, fn, method = "Nelder-Mead", control = ctl)
cat(sprintf("COUNTS nfev=%d rc=%d\n", res$counts[["function"]], res$convergence))
cat(sprintf("%.6e\n", res$value))
