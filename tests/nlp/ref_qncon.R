# Reference optimum for the constrained quasi-Newton and conjugate-gradient
# tests (tests/lang/nlp/nlpqn/constrained.qor, nlpcg/constrained.qor):
# Rosenbrock's function under x1 <= 0.5 and x1 + x2 <= 0.7. The bound is
# not active there, the row is: the minimum lies on x2 = 0.7 - x1, found
# by a one-dimensional search to machine precision; the bound-only
# optimum (0.5, 0.25), f = 0.25, is exact. The Hock-Schittkowski optima
# are the published ones. Run: Rscript ref_qncon.R
rosen <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
line <- function(t) rosen(c(t, 0.7 - t))
r <- optimize(line, c(0, 0.5), tol = 1e-15)
x <- c(r$minimum, 0.7 - r$minimum)
# The root of the analytic derivative along the line, g'(1, -1).
d <- function(t) {
  u <- c(t, 0.7 - t)
  g <- c(-400 * u[1] * (u[2] - u[1]^2) - 2 * (1 - u[1]), 200 * (u[2] - u[1]^2))
  g[1] - g[2]
}
t <- uniroot(d, c(x[1] - 1e-4, x[1] + 1e-4), tol = 1e-15)$root
x <- c(t, 0.7 - t)
cat(sprintf("rosen_row x = %.15g %.15g  f = %.15g\n", x[1], x[2], rosen(x)))
