# The SLSQP solve of the reference scripts (ref_sqp.R, ref_qnnlc.R): a
# problem with constraints g(x) >= 0 and h(x) = 0 (nloptr wants g <= 0),
# derivatives by nloptr's central differences, printed beside the optimum of
# the literature with `digits` decimals of x, names in `width` columns.
library(nloptr)

slsqp_solve <- function(name, f, x0, lit, g = NULL, h = NULL, lb = NULL, ub = NULL, xtol_rel = 1e-14,
                        digits = 8, width = 6) {
  opts <- list(algorithm = "NLOPT_LD_SLSQP", xtol_rel = xtol_rel, ftol_rel = 0, ftol_abs = 0, maxeval = 10000)
  args <- list(x0 = x0, eval_f = f, eval_grad_f = function(x) nl.grad(x, f), opts = opts)
  if (!is.null(g)) {
    args$eval_g_ineq <- function(x) -g(x)
    args$eval_jac_g_ineq <- function(x) nl.jacobian(x, function(y) -g(y))
  }
  if (!is.null(h)) {
    args$eval_g_eq <- h
    args$eval_jac_g_eq <- function(x) nl.jacobian(x, h)
  }
  if (!is.null(lb)) args$lb <- lb
  if (!is.null(ub)) args$ub <- ub
  r <- do.call(nloptr, args)
  cat(sprintf("%-*s f = %.10f  literature %.10f  evaluations %d\n%*s x = %s\n", width, name, r$objective, lit,
              r$iterations, width, "", paste(sprintf("%.*f", digits, r$solution), collapse = " ")))
}

