# Reference optima of the least-squares test problems, computed with
# minpack.lm::nls.lm from the same starts and tolerances at the limit of
# double precision. Run: Rscript reference.R (needs r-cran-minpack.lm).
library(minpack.lm)

problems <- list(
  rosenbrock = list(x0 = c(-1.2, 1), r = function(x) c(10 * (x[2] - x[1]^2), 1 - x[1])),
  freudenstein = list(x0 = c(0.5, -2), r = function(x)
    c(-13 + x[1] + ((5 - x[2]) * x[2] - 2) * x[2], -29 + x[1] + ((x[2] + 1) * x[2] - 14) * x[2])),
  powell = list(x0 = c(3, -1, 0, 1), r = function(x)
    c(x[1] + 10 * x[2], sqrt(5) * (x[3] - x[4]), (x[2] - 2 * x[3])^2, sqrt(10) * (x[1] - x[4])^2)),
  beale = list(x0 = c(1, 1), r = function(x)
    c(1.5, 2.25, 2.625) - x[1] * (1 - x[2]^(1:3))),
  helical = list(x0 = c(-1, 0, 0), r = function(x) {
    th <- atan2(x[2], x[1]) / (2 * pi)
    c(10 * (x[3] - 10 * th), 10 * (sqrt(x[1]^2 + x[2]^2) - 1), x[3])
  }),
  brown = list(x0 = c(1, 1), r = function(x) c(x[1] - 1e6, x[2] - 2e-6, x[1] * x[2] - 2)),
  box3d = list(x0 = c(0, 10, 20), r = function(x) {
    t <- 0.1 * (1:10)
    exp(-t * x[1]) - exp(-t * x[2]) - x[3] * (exp(-t) - exp(-10 * t))
  }),
  bard = list(x0 = c(1, 1, 1), r = function(x) {
    y <- c(0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39, 0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39)
    u <- 1:15; v <- 16 - u; w <- pmin(u, v)
    y - (x[1] + u / (v * x[2] + w * x[3]))
  }),
  kowalik = list(x0 = c(0.25, 0.39, 0.415, 0.39), r = function(x) {
    y <- c(0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342, 0.0323, 0.0235, 0.0246)
    u <- c(4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625)
    y - x[1] * (u^2 + u * x[2]) / (u^2 + u * x[3] + x[4])
  })
)

ctl <- nls.lm.control(ftol = 1e-15, ptol = 1e-15, gtol = 0, maxiter = 1000, maxfev = 100000)
for (name in names(problems)) {
  p <- problems[[name]]
  fit <- nls.lm(par = p$x0, fn = p$r, control = ctl)
  cat(sprintf("%-13s f = %.12e  x = %s\n", name, 0.5 * sum(fit$fvec^2),
              paste(sprintf("%.12e", fit$par), collapse = " ")))
}

# Bounded fits, for the calls with bounds: Rosenbrock with x1 <= 0.5, and
# Misra1a with b2 bounded above below its optimum, by nls.lm with bounds
# and by nls with the port algorithm.
ros <- problems$rosenbrock
fit <- nls.lm(par = ros$x0, fn = ros$r, upper = c(0.5, Inf), control = ctl)
cat(sprintf("rosen x1<=0.5 f = %.12e  x = %s\n", 0.5 * sum(fit$fvec^2),
            paste(sprintf("%.12e", fit$par), collapse = " ")))
mx <- c(77.6, 114.9, 141.1, 190.8, 239.9, 289.0, 332.8, 378.4, 434.8, 477.3, 536.8, 593.1, 689.1, 760.0)
my <- c(10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02, 44.82, 50.76, 55.05, 61.01, 66.40, 75.47, 81.78)
d <- data.frame(x = mx, y = my)
lm1 <- nlsLM(y ~ b1 * (1 - exp(-b2 * x)), data = d, start = list(b1 = 500, b2 = 1e-4),
             upper = c(Inf, 5e-4), control = nls.lm.control(ftol = 1e-15, ptol = 1e-15, maxiter = 1000))
pt1 <- nls(y ~ b1 * (1 - exp(-b2 * x)), data = d, start = list(b1 = 500, b2 = 1e-4),
           algorithm = "port", upper = c(Inf, 5e-4), control = list(tol = 1e-12))
for (f in list(nlsLM = lm1, port = pt1)) {
  cat(sprintf("misra1a b2<=5e-4 f = %.12e  x = %s\n", 0.5 * sum(resid(f)^2),
              paste(sprintf("%.12e", coef(f)), collapse = " ")))
}

# Rosenbrock with the linear row x1 + x2 <= 1, active at the optimum: on
# x2 = 1 - x1, f'(t) = 0 solved by uniroot to the limit of precision.
df <- function(t) 100 * (1 - t - t^2) * (-1 - 2 * t) - (1 - t)
t <- uniroot(df, c(0, 1), tol = 1e-300)$root
cat(sprintf("rosen x1+x2<=1 f = %.12e  x = %.12e %.12e\n",
            0.5 * sum(ros$r(c(t, 1 - t))^2), t, 1 - t))
