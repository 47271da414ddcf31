# nlminb with gradient and Hessian on the extended Rosenbrock function at n = @N@ from (-1.2, 1, ...), @REPS@ times; the line shows the iterations and the function, gradient and Hessian evaluations of one run, then the checksum sum(x) to 6 decimals.
n <- @N@
o <- seq(1, n, by = 2)
f <- function(x) sum(100 * (x[o + 1] - x[o]^2)^2 + (1 - x[o])^2)
g <- function(x) {
  r <- numeric(n)
  r[o] <- -400 * x[o] * (x[o + 1] - x[o]^2) - 2 * (1 - x[o])
  r[o + 1] <- 200 * (x[o + 1] - x[o]^2)
  r
}
h <- function(x) {
  m <- matrix(0, n, n)
  m[cbind(o, o)] <- 1200 * x[o]^2 - 400 * x[o + 1] + 2
  m[cbind(o + 1, o)] <- m[cbind(o, o + 1)] <- -400 * x[o]
  m[cbind(o + 1, o + 1)] <- 200
  m
}
x0 <- rep(c(-1.2, 1), n / 2)
for (r in 1:@REPS@) res <- nlminb(x0, f, g, h, control = list(eval.max = 2000, iter.max = 500))
cat(sprintf("%d %d %d %.6f\n", res$iterations, res$evaluations[1], res$evaluations[2], round(sum(res$par), 6)))
