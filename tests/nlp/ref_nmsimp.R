# Reference optima for the simplex tests (tests/lang/nlp/nmsimp_*.qor).
# Each minimum is polished by BFGS (L-BFGS-B under bounds) with analytic
# accuracy far beyond what the tests ask; the tests hold the simplex to
# the tolerance its termination criteria give. Run: Rscript ref_nmsimp.R
rosen <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
powell <- function(x) (x[1] + 10 * x[2])^2 + 5 * (x[3] - x[4])^2 + (x[2] - 2 * x[3])^4 + 10 * (x[1] - x[4])^4
wood <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2 + 90 * (x[4] - x[3]^2)^2 + (1 - x[3])^2 +
  10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1)
beale <- function(x) sum((c(1.5, 2.25, 2.625) - x[1] * (1 - x[2]^(1:3)))^2)
helical <- function(x) {
  t <- atan2(x[2], x[1]) / (2 * pi)
  if (t < 0) t <- t + 1
  (10 * (x[3] - 10 * t))^2 + (10 * (sqrt(x[1]^2 + x[2]^2) - 1))^2 + x[3]^2
}
froth <- function(x) (-13 + x[1] + ((5 - x[2]) * x[2] - 2) * x[2])^2 +
  (-29 + x[1] + ((x[2] + 1) * x[2] - 14) * x[2])^2
hs5 <- function(x) sin(x[1] + x[2]) + (x[1] - x[2])^2 - 1.5 * x[1] + 2.5 * x[2] + 1

polish <- function(name, f, x0, lower = -Inf, upper = Inf) {
  ctl <- list(reltol = 1e-15, maxit = 100000)
  r <- optim(x0, f, method = "Nelder-Mead", control = ctl)
  if (all(is.infinite(c(lower, upper)))) {
    r <- optim(r$par, f, method = "BFGS", control = list(reltol = 1e-16, maxit = 10000, ndeps = rep(1e-7, length(x0))))
  } else {
    r <- optim(pmin(pmax(r$par, lower), upper), f, method = "L-BFGS-B", lower = lower, upper = upper,
               control = list(factr = 1, pgtol = 0, maxit = 10000))
  }
  cat(sprintf("%-10s f = %.15g  x = %s\n", name, r$value, paste(sprintf("%.10f", r$par), collapse = " ")))
}

polish("rosen", rosen, c(-1.2, 1))
polish("powell", powell, c(3, -1, 0, 1))
polish("wood", wood, c(-3, -1, -3, -1))
polish("beale", beale, c(1, 1))
polish("helical", helical, c(-1, 0, 0))
polish("froth", froth, c(0.5, -2))           # the local minimum this start reaches
polish("froth0", froth, c(5.1, 3.9))          # the global one, for comparison
polish("rosen_b", rosen, c(-1.2, 1), upper = c(0.5, Inf))
polish("hs38", wood, c(-3, -1, -3, -1), lower = rep(-10, 4), upper = rep(10, 4))
polish("hs5", hs5, c(0, 0), lower = c(-1.5, -3), upper = c(4, 3))
cat(sprintf("hs5 exact  f = %.13f\n", -sqrt(3) / 2 - pi / 3))
# x2 fixed at 2 by equal bounds: from x1 = -1.2 the local minimum near -sqrt(2)
r <- optimize(function(x) rosen(c(x, 2)), c(-2, 0), tol = 1e-12)
cat(sprintf("rosen_fix  f = %.15g  x = %.10f 2\n", r$objective, r$minimum))
