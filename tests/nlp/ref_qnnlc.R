# Reference optima for the tests of NLPQN under nonlinear constraints
# (tests/lang/nlp/qnnlc_*.qor): the Hock-Schittkowski problems from their
# standard starts (and HS6 from a far infeasible start), solved by nloptr's
# SLSQP with a tight end, beside the optima of the literature. The tests
# compare with the literature values; SLSQP's agree to the digits shown.
# Run from any folder: Rscript tests/nlp/ref_qnnlc.R   (needs r-cran-nloptr)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "slsqp.R"))
solve <- function(...) slsqp_solve(..., xtol_rel = 1e-12, digits = 7, width = 5)

s3 <- sqrt(3)
hs6 <- function(x) (1 - x[1])^2
c6 <- function(x) 10 * (x[2] - x[1]^2)
solve("hs6", hs6, c(-1.2, 1), 0, h = c6)
solve("hs6f", hs6, c(10, -20), 0, h = c6)
solve("hs7", function(x) log(1 + x[1]^2) - x[2], c(2, 2), -s3,
      h = function(x) (1 + x[1]^2)^2 + x[2]^2 - 4)
solve("hs43", function(x) x[1]^2 + x[2]^2 + 2 * x[3]^2 + x[4]^2 - 5 * x[1] - 5 * x[2] - 21 * x[3] + 7 * x[4],
      c(0, 0, 0, 0), -44,
      g = function(x) c(8 - x[1]^2 - x[2]^2 - x[3]^2 - x[4]^2 - x[1] + x[2] - x[3] + x[4],
                        10 - x[1]^2 - 2 * x[2]^2 - x[3]^2 - 2 * x[4]^2 + x[1] + x[4],
                        5 - 2 * x[1]^2 - x[2]^2 - x[3]^2 - 2 * x[1] + x[2] + x[4]))
solve("hs71", function(x) x[1] * x[4] * (x[1] + x[2] + x[3]) + x[3], c(1, 5, 5, 1), 17.0140173,
      g = function(x) x[1] * x[2] * x[3] * x[4] - 25, h = function(x) sum(x^2) - 40,
      lb = rep(1, 4), ub = rep(5, 4))
solve("hs100", function(x) (x[1] - 10)^2 + 5 * (x[2] - 12)^2 + x[3]^4 + 3 * (x[4] - 11)^2 + 10 * x[5]^6 +
        7 * x[6]^2 + x[7]^4 - 4 * x[6] * x[7] - 10 * x[6] - 8 * x[7],
      c(1, 2, 0, 4, 0, 1, 1), 680.6300573,
      g = function(x) c(127 - 2 * x[1]^2 - 3 * x[2]^4 - x[3] - 4 * x[4]^2 - 5 * x[5],
                        282 - 7 * x[1] - 3 * x[2] - 10 * x[3]^2 - x[4] + x[5],
                        196 - 23 * x[1] - x[2]^2 - 6 * x[6]^2 + 8 * x[7],
                        -4 * x[1]^2 - x[2]^2 + 3 * x[1] * x[2] - 2 * x[3]^2 - 5 * x[6] + 11 * x[7]))
solve("hs11", function(x) (x[1] - 5)^2 + x[2]^2 - 25, c(4.9, 0.1), -8.4984642,
      g = function(x) x[2] - x[1]^2)
solve("hs37", function(x) -x[1] * x[2] * x[3], c(10, 10, 10), -3456,
      g = function(x) c(72 - x[1] - 2 * x[2] - 2 * x[3], x[1] + 2 * x[2] + 2 * x[3]),
      lb = c(0, 0, 0), ub = c(42, 42, 42))
# The incompatible linearization of the paths test: outside the circle of
# radius 2, inside the unit circle around (3, 0), x1 <= 3.5, x2 <= 1; the optimum is
# the unit circle's point nearest (2.5, 1): f* = (sqrt(1.25) - 1)^2.
solve("ring", function(x) (x[1] - 2.5)^2 + (x[2] - 1)^2, c(0.1, 0.5), (sqrt(1.25) - 1)^2,
      g = function(x) c(x[1]^2 + x[2]^2 - 4, 1 - (x[1] - 3)^2 - x[2]^2), ub = c(3.5, 1))
