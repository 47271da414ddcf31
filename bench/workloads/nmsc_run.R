# nloptr's COBYLA on @FUN@ from its standard start, @REPS@ times; initial_step 0.5 and xtol_abs 1e-8, at most 20000 evaluations; equalities as pairs of inequalities (nloptr's COBYLA takes none). Prints the optimum and the evaluations of one run; the optimum is the last number.
suppressMessages(library(nloptr))
p <- switch("@FUN@",
  hs71 = list(f = function(x) x[1] * x[4] * (x[1] + x[2] + x[3]) + x[3],
              g = function(x) { h <- sum(x^2) - 40; c(h, -h, x[1] * x[2] * x[3] * x[4] - 25) },
              x0 = c(1, 5, 5, 1), lb = rep(1, 4), ub = rep(5, 4)),
  hs37 = list(f = function(x) -x[1] * x[2] * x[3],
              g = function(x) c(72 - x[1] - 2 * x[2] - 2 * x[3], x[1] + 2 * x[2] + 2 * x[3]),
              x0 = c(10, 10, 10), lb = rep(0, 3), ub = rep(42, 3)),
  ball10 = list(f = function(x) sum((x - 1)^2),
                g = function(x) c(4 - sum(x^2), 9 - sum((x - 0.5)^2), 1 - x[1] - x[2],
                                  2 - sum(x[c(1, 3, 5, 7, 9)]), 0.5 + x[10] - x[1]),
                x0 = rep(0, 10), lb = rep(-Inf, 10), ub = rep(Inf, 10)))
n <- length(p$x0)
opts <- list(algorithm = "NLOPT_LN_COBYLA", xtol_rel = 0, xtol_abs = rep(1e-8, n), maxeval = 20000,
             initial_step = rep(0.5, n))
for (r in 1:@REPS@) {
  res <- nloptr(p$x0, p$f, lb = p$lb, ub = p$ub, eval_g_ineq = function(x) -p$g(x), opts = opts)
}
cat(sprintf("COUNTS nfev=%d rc=%d\n", res$iterations, res$status))
cat(sprintf("%.10e\n", res$objective))
