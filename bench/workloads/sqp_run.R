# nloptr's SLSQP on @FUN@ from its standard start, @REPS@ times, gradients by nloptr's finite differences (nl.grad, nl.jacobian), xtol_rel 1e-10. Prints the optimum and the evaluations of one run (objective calls, the differences included); the optimum is the last number.
suppressMessages(library(nloptr))
nfev <- 0
n <- @N@
p <- switch("@FUN@",
  hs71 = list(f = function(x) x[1] * x[4] * (x[1] + x[2] + x[3]) + x[3],
              g = function(x) x[1] * x[2] * x[3] * x[4] - 25, h = function(x) sum(x^2) - 40,
              x0 = c(1, 5, 5, 1), lb = rep(1, 4), ub = rep(5, 4)),
  hs100 = list(f = function(x) (x[1] - 10)^2 + 5 * (x[2] - 12)^2 + x[3]^4 + 3 * (x[4] - 11)^2 + 10 * x[5]^6 +
                 7 * x[6]^2 + x[7]^4 - 4 * x[6] * x[7] - 10 * x[6] - 8 * x[7],
               g = function(x) c(127 - 2 * x[1]^2 - 3 * x[2]^4 - x[3] - 4 * x[4]^2 - 5 * x[5],
                                 282 - 7 * x[1] - 3 * x[2] - 10 * x[3]^2 - x[4] + x[5],
                                 196 - 23 * x[1] - x[2]^2 - 6 * x[6]^2 + 8 * x[7],
                                 -4 * x[1]^2 - x[2]^2 + 3 * x[1] * x[2] - 2 * x[3]^2 - 5 * x[6] + 11 * x[7]),
               x0 = c(1, 2, 0, 4, 0, 1, 1)),
  scal = list(f = function(x) sum(x^2) - sum(x),
              g = function(x) c(length(x) - sum(x^3), 0.8 - x[seq(1, length(x), 2)] - x[seq(2, length(x), 2)]),
              x0 = rep(0, n)))
fc <- function(x) { nfev <<- nfev + 1; p$f(x) }
opts <- list(algorithm = "NLOPT_LD_SLSQP", xtol_rel = 1e-10, maxeval = 5000)
for (r in 1:@REPS@) {
  nfev <- 0
  args <- list(x0 = p$x0, eval_f = fc, eval_grad_f = function(x) nl.grad(x, fc), opts = opts,
               eval_g_ineq = function(x) -p$g(x), eval_jac_g_ineq = function(x) -nl.jacobian(x, p$g))
  if (!is.null(p$h)) {
    args$eval_g_eq <- p$h
    args$eval_jac_g_eq <- function(x) nl.jacobian(x, p$h)
  }
  if (!is.null(p$lb)) { args$lb <- p$lb; args$ub <- p$ub }
  res <- do.call(nloptr, args)
}
cat(sprintf("COUNTS nfev=%d iter=%d rc=%d\n", nfev, res$iterations, res$status))
cat(sprintf("%.10e\n", res$objective))
