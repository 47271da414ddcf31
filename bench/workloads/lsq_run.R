# @METHOD@ on the least-squares problem @PROB@ from its start @X0@, @REPS@ times, with difference-quotient Jacobians (nls.lm, nls, nlsLM: forward differences, nls at its default tolerance 1e-5; nlminb: its own gradient differences of f = 1/2 sum r^2); then one run more that prints the residual-function calls (difference quotients included), the iterations and f; f is the last number.
library(minpack.lm)
nfev <- 0
problems <- list(
  rosen = function(x) c(10 * (x[2] - x[1]^2), 1 - x[1]),
  bard = function(x) {
    y <- c(0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39, 0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39)
    u <- 1:15; v <- 16 - u; w <- pmin(u, v)
    y - (x[1] + u / (v * x[2] + w * x[3]))
  },
  box3d = function(x) {
    t <- 0.1 * (1:10)
    exp(-t * x[1]) - exp(-t * x[2]) - x[3] * (exp(-t) - exp(-10 * t))
  },
  kowalik = function(x) {
    y <- c(0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342, 0.0323, 0.0235, 0.0246)
    u <- c(4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625)
    y - x[1] * (u^2 + u * x[2]) / (u^2 + u * x[3] + x[4])
  },
  misra1a = function(b) {
    mx <- c(77.6, 114.9, 141.1, 190.8, 239.9, 289.0, 332.8, 378.4, 434.8, 477.3, 536.8, 593.1, 689.1, 760.0)
    my <- c(10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02, 44.82, 50.76, 55.05, 61.01, 66.40, 75.47, 81.78)
    my - b[1] * (1 - exp(-b[2] * mx))
  },
  thurber = function(b) {
    x <- c(-3.067, -2.981, -2.921, -2.912, -2.840, -2.797, -2.702, -2.699, -2.633, -2.481, -2.363, -2.322,
           -1.501, -1.460, -1.274, -1.212, -1.100, -1.046, -0.915, -0.714, -0.566, -0.545, -0.400, -0.309,
           -0.109, -0.103, 0.010, 0.119, 0.377, 0.790, 0.963, 1.006, 1.115, 1.572, 1.841, 2.047, 2.200)
    y <- c(80.574, 84.248, 87.264, 87.195, 89.076, 89.608, 89.868, 90.101, 92.405, 95.854, 100.696, 101.060,
           401.672, 390.724, 567.534, 635.316, 733.054, 759.087, 894.206, 990.785, 1090.109, 1080.914, 1122.643,
           1178.351, 1260.531, 1273.514, 1288.339, 1327.543, 1353.863, 1414.509, 1425.208, 1421.384, 1442.962,
           1464.350, 1468.705, 1447.894, 1457.628)
    y - (b[1] + b[2] * x + b[3] * x^2 + b[4] * x^3) / (1 + b[5] * x + b[6] * x^2 + b[7] * x^3)
  },
  mgh09 = function(x) {
    y <- c(0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342, 0.0323, 0.0235, 0.0246)
    u <- c(4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625)
    y - x[1] * (u^2 + u * x[2]) / (u^2 + u * x[3] + x[4])
  },
  mgh10 = function(b) {
    ex <- seq(50, 125, by = 5)
    ey <- c(34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744, 8261, 7030, 6005, 5147, 4427, 3820, 3307, 2872)
    ey - b[1] * exp(b[2] / (ex + b[3]))
  },
  boxbod = function(b) c(109, 149, 149, 191, 213, 224) - b[1] * (1 - exp(-b[2] * c(1, 2, 3, 5, 7, 10))),
  big = function(b) gy - gE %*% b)
if ("@PROB@" == "big") {
  gt <- (seq_len(@M@) - 1) / (@M@ - 1) * 5
  gE <- exp(-outer(gt, (1:10) / 10))
  gy <- drop(gE %*% (1:10)) + 0.01 * sin(gt * 1000)
}
r0 <- problems[["@PROB@"]]
res <- function(x) { nfev <<- nfev + 1; drop(r0(x)) }
x0 <- @X0R@
run <- function() {
  switch("@METHOD@",
    nls.lm = {
      fit <- nls.lm(x0, fn = res, control = nls.lm.control(ftol = 1e-12, ptol = 1e-12, maxiter = 1000, maxfev = 5000))
      list(par = fit$par, iter = fit$niter)
    },
    nls = {
      fit <- nls(~ res(p), start = list(p = x0), control = nls.control(maxiter = 1000))
      list(par = coef(fit), iter = fit$convInfo$finIter)
    },
    nlsLM = {
      # nlsLM takes scalar parameters: p1, ..., pk, residuals as 0 - (-r).
      zero <- rep(0, length(r0(x0)))
      nm <- paste0("p", seq_along(x0))
      fo <- as.formula(paste0("zero ~ -res(c(", paste(nm, collapse = ", "), "))"))
      fit <- nlsLM(fo, start = setNames(as.list(x0), nm),
                   control = nls.lm.control(ftol = 1e-12, ptol = 1e-12, maxiter = 1000, maxfev = 5000))
      list(par = coef(fit), iter = fit$convInfo$finIter)
    },
    nlminb = {
      fit <- nlminb(x0, function(x) 0.5 * sum(res(x)^2), control = list(eval.max = 5000, iter.max = 1000))
      list(par = fit$par, iter = fit$iterations)
    })
}
for (r in seq_len(@REPS@)) out <- run()
nfev <- 0
out <- run()
cat(sprintf("COUNTS nfev=%d iter=%d\n", nfev, out$iter))
cat(sprintf("%.10e\n", 0.5 * sum(r0(out$par)^2)))
