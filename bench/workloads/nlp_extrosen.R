# The extended Rosenbrock function at n = @N@ from (-1.2, 1, -1.2, 1, ...) with its gradient, through optim(method = "@RMETHOD@"), @REPS@ times; the checksum is round(sum(x)), n at the optimum.
n <- @N@
o <- seq(1, n, 2); e <- seq(2, n, 2)
f <- function(x) sum(100 * (x[e] - x[o]^2)^2 + (1 - x[o])^2)
g <- function(x) {
  r <- numeric(n)
  r[o] <- -400 * x[o] * (x[e] - x[o]^2) - 2 * (1 - x[o])
  r[e] <- 200 * (x[e] - x[o]^2)
  r
}
x0 <- rep(1, n); x0[o] <- -1.2
for (r in 1:@REPS@) {
  res <- optim(x0, f, g, method = "@RMETHOD@", control = list(maxit = 50000, reltol = 1e-12@RTYPE@))
}
cat(sprintf("%.17g\n", round(sum(res$par))))
