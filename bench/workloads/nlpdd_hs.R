# nloptr's SLSQP on Hock and Schittkowski's @FUN@ from its standard start (put inside the bounds, which nloptr requires), under the same bounds and linear rows, with the gradient, xtol_rel 1e-10, @REPS@ times, then once more to print the evaluations of one run (objective calls; SLSQP takes the gradient with each) and the optimum (the last number).
suppressMessages(library(nloptr))
s3 <- sqrt(3)
# Rows a'x >= b (ge), a'x <= b (le), a'x = b (eq).
p <- switch("@FUN@",
  hs21 = list(f = function(x) 0.01 * x[1]^2 + x[2]^2 - 100, g = function(x) c(0.02 * x[1], 2 * x[2]),
              x0 = c(-1, -1), lb = c(2, -50), ub = c(50, 50), ge = list(A = rbind(c(10, -1)), b = 10)),
  hs24 = list(f = function(x) ((x[1] - 3)^2 - 9) * x[2]^3 / (27 * s3),
              g = function(x) c(2 * (x[1] - 3) * x[2]^3 / (27 * s3), ((x[1] - 3)^2 - 9) * x[2]^2 / (9 * s3)),
              x0 = c(1, 0.5), lb = c(0, 0), ub = c(Inf, Inf),
              ge = list(A = rbind(c(1 / s3, -1), c(1, s3)), b = c(0, 0)), le = list(A = rbind(c(1, s3)), b = 6)),
  hs28 = list(f = function(x) (x[1] + x[2])^2 + (x[2] + x[3])^2,
              g = function(x) c(2 * (x[1] + x[2]), 2 * (x[1] + x[2]) + 2 * (x[2] + x[3]), 2 * (x[2] + x[3])),
              x0 = c(-4, 1, 1), eq = list(A = rbind(c(1, 2, 3)), b = 1)),
  hs35 = list(f = function(x) 9 - 8 * x[1] - 6 * x[2] - 4 * x[3] + 2 * x[1]^2 + 2 * x[2]^2 + x[3]^2 +
                2 * x[1] * x[2] + 2 * x[1] * x[3],
              g = function(x) c(-8 + 4 * x[1] + 2 * x[2] + 2 * x[3], -6 + 4 * x[2] + 2 * x[1], -4 + 2 * x[3] + 2 * x[1]),
              x0 = c(0.5, 0.5, 0.5), lb = c(0, 0, 0), ub = rep(Inf, 3), le = list(A = rbind(c(1, 1, 2)), b = 3)),
  hs37 = list(f = function(x) -x[1] * x[2] * x[3], g = function(x) c(-x[2] * x[3], -x[1] * x[3], -x[1] * x[2]),
              x0 = c(10, 10, 10), lb = c(0, 0, 0), ub = c(42, 42, 42),
              le = list(A = rbind(c(1, 2, 2)), b = 72), ge = list(A = rbind(c(1, 2, 2)), b = 0)),
  hs48 = list(f = function(x) (x[1] - 1)^2 + (x[2] - x[3])^2 + (x[4] - x[5])^2,
              g = function(x) c(2 * (x[1] - 1), 2 * (x[2] - x[3]), -2 * (x[2] - x[3]), 2 * (x[4] - x[5]), -2 * (x[4] - x[5])),
              x0 = c(3, 5, -3, 2, -2), eq = list(A = rbind(c(1, 1, 1, 1, 1), c(0, 0, 1, -2, -2)), b = c(5, -3))),
  hs118 = {
    lin1 <- rep(c(2.3, 1.7, 2.2), 5); quad1 <- rep(c(0.0001, 0.0001, 0.00015), 5)
    ge <- NULL; geb <- NULL; le <- NULL; leb <- NULL
    for (j in 1:4) for (i in 1:3) {
      r <- rep(0, 15); r[3 * j + i] <- 1; r[3 * j + i - 3] <- -1
      ge <- rbind(ge, r); geb <- c(geb, -7); le <- rbind(le, r); leb <- c(leb, c(6, 7, 6)[i])
    }
    for (k in 0:4) { r <- rep(0, 15); r[(3 * k + 1):(3 * k + 3)] <- 1; ge <- rbind(ge, r); geb <- c(geb, c(60, 50, 70, 85, 100)[k + 1]) }
    list(f = function(x) sum(lin1 * x + quad1 * x^2), g = function(x) lin1 + 2 * quad1 * x,
         x0 = c(20, 55, 15, 20, 60, 20, 20, 60, 20, 20, 60, 20, 20, 60, 20),
         lb = c(8, 43, 3, rep(0, 12)), ub = c(21, 57, 16, rep(c(90, 120, 60), 4)),
         ge = list(A = ge, b = geb), le = list(A = le, b = leb))
  })
n <- length(p$x0)
# nloptr's inequalities read h(x) <= 0.
A <- NULL; b <- NULL
if (!is.null(p$ge)) { A <- rbind(A, -p$ge$A); b <- c(b, -p$ge$b) }
if (!is.null(p$le)) { A <- rbind(A, p$le$A); b <- c(b, p$le$b) }
nfev <- 0
fc <- function(x) { nfev <<- nfev + 1; p$f(x) }
opts <- list(algorithm = "NLOPT_LD_SLSQP", xtol_rel = 1e-10, maxeval = 10000)
lb <- if (is.null(p$lb)) rep(-Inf, n) else p$lb
ub <- if (is.null(p$ub)) rep(Inf, n) else p$ub
x0 <- pmin(pmax(p$x0, lb), ub)
args <- list(x0 = x0, eval_f = fc, eval_grad_f = p$g, lb = lb, ub = ub, opts = opts)
if (!is.null(A)) {
  args$eval_g_ineq <- function(x) drop(A %*% x) - b
  args$eval_jac_g_ineq <- function(x) A
}
if (!is.null(p$eq)) {
  args$eval_g_eq <- function(x) drop(p$eq$A %*% x) - p$eq$b
  args$eval_jac_g_eq <- function(x) p$eq$A
}
run <- function() {
  nfev <<- 0
  do.call(nloptr, args)
}
for (r in seq_len(@REPS@)) res <- run()
res <- run()
cat(sprintf("COUNTS nfev=%d iter=%d rc=%d\n", nfev, res$iterations, res$status))
cat(sprintf("%.6e\n", res$objective))
