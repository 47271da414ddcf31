# Reference optima for the constrained simplex tests
# (tests/lang/nlp/nmsimpc_*.qor): the Hock-Schittkowski problems from their
# standard starts, solved by nloptr's COBYLA with the same first radius
# (0.5) and a tight end, beside the optima of the literature. The tests
# compare with the literature values; COBYLA's agree to the digits shown
# (on HS71 it stops only at its evaluation limit, already at the optimum).
# Run: Rscript ref_cobyla.R   (needs r-cran-nloptr)
library(nloptr)

# Constraints are given as g(x) >= 0 and h(x) = 0; nloptr wants g <= 0.
solve <- function(name, f, x0, lit, g = NULL, h = NULL, lb = NULL, ub = NULL) {
  n <- length(x0)
  opts <- list(algorithm = "NLOPT_LN_COBYLA", xtol_rel = 0, xtol_abs = rep(1e-10, n),
               ftol_rel = 0, ftol_abs = 0, maxeval = 100000, initial_step = rep(0.5, n))
  args <- list(x0 = x0, eval_f = f, opts = opts)
  # nloptr's COBYLA takes no equalities: h = 0 is the pair h >= 0, -h >= 0,
  # as the constrained simplex itself forms it.
  gg <- function(x) c(if (!is.null(g)) g(x), if (!is.null(h)) c(h(x), -h(x)))
  if (!is.null(g) || !is.null(h)) args$eval_g_ineq <- function(x) -gg(x)
  # nloptr takes no start outside the bounds (HS21's): it starts on them.
  if (!is.null(lb)) { args$lb <- lb; args$x0 <- pmax(args$x0, lb) }
  if (!is.null(ub)) { args$ub <- ub; args$x0 <- pmin(args$x0, ub) }
  r <- do.call(nloptr, args)
  cat(sprintf("%-5s f = %.12f  literature %.10f  evaluations %d\n      x = %s\n", name, r$objective, lit,
              r$iterations, paste(sprintf("%.10f", r$solution), collapse = " ")))
}

s3 <- sqrt(3)
solve("hs21", function(x) 0.01 * x[1]^2 + x[2]^2 - 100, c(-1, -1), -99.96,
      g = function(x) 10 * x[1] - x[2] - 10, lb = c(2, -50), ub = c(50, 50))
solve("hs24", function(x) ((x[1] - 3)^2 - 9) * x[2]^3 / (27 * s3), c(1, 0.5), -1,
      g = function(x) c(x[1] / s3 - x[2], x[1] + s3 * x[2], 6 - x[1] - s3 * x[2]), lb = c(0, 0))
solve("hs35", function(x) 9 - 8 * x[1] - 6 * x[2] - 4 * x[3] + 2 * x[1]^2 + 2 * x[2]^2 + x[3]^2 +
        2 * x[1] * x[2] + 2 * x[1] * x[3], c(0.5, 0.5, 0.5), 1 / 9,
      g = function(x) 3 - x[1] - x[2] - 2 * x[3], lb = c(0, 0, 0))
solve("hs37", function(x) -x[1] * x[2] * x[3], c(10, 10, 10), -3456,
      g = function(x) c(72 - x[1] - 2 * x[2] - 2 * x[3], x[1] + 2 * x[2] + 2 * x[3]),
      lb = c(0, 0, 0), ub = c(42, 42, 42))
solve("hs6", function(x) (1 - x[1])^2, c(-1.2, 1), 0, h = function(x) 10 * (x[2] - x[1]^2))
solve("hs7", function(x) log(1 + x[1]^2) - x[2], c(2, 2), -s3,
      h = function(x) (1 + x[1]^2)^2 + x[2]^2 - 4)
solve("hs71", function(x) x[1] * x[4] * (x[1] + x[2] + x[3]) + x[3], c(1, 5, 5, 1), 17.0140173,
      g = function(x) x[1] * x[2] * x[3] * x[4] - 25, h = function(x) sum(x^2) - 40,
      lb = rep(1, 4), ub = rep(5, 4))
solve("hs43", function(x) x[1]^2 + x[2]^2 + 2 * x[3]^2 + x[4]^2 - 5 * x[1] - 5 * x[2] - 21 * x[3] + 7 * x[4],
      c(0, 0, 0, 0), -44,
      g = function(x) c(8 - x[1]^2 - x[2]^2 - x[3]^2 - x[4]^2 - x[1] + x[2] - x[3] + x[4],
                        10 - x[1]^2 - 2 * x[2]^2 - x[3]^2 - 2 * x[4]^2 + x[1] + x[4],
                        5 - 2 * x[1]^2 - x[2]^2 - x[3]^2 - 2 * x[1] + x[2] + x[4]))

# Output (nloptr 2.0.3):
# hs21  f = -99.960000000000  literature -99.9600000000  evaluations 102
#       x = 2.0000000000 -0.0000000025
# hs24  f = -1.000000000000  literature -1.0000000000  evaluations 51
#       x = 3.0000000000 1.7320508076
# hs35  f = 0.111111111111  literature 0.1111111111  evaluations 129
#       x = 1.3333333043 0.7777777866 0.4444444545
# hs37  f = -3456.000000000000  literature -3456.0000000000  evaluations 187
#       x = 24.0000003638 11.9999999377 11.9999998804
# hs6   f = 0.000000000000  literature 0.0000000000  evaluations 103
#       x = 1.0000000000 1.0000000001
# hs7   f = -1.732050807569  literature -1.7320508076  evaluations 134
#       x = -0.0000000017 1.7320508076
# hs71  f = 17.014017289156  literature 17.0140173000  evaluations 100000
#       x = 1.0000000000 4.7429995851 3.8211500524 1.3794082837
# hs43  f = -44.000000000000  literature -44.0000000000  evaluations 270
#       x = -0.0000000162 1.0000000003 2.0000000115 -0.9999999861
