# Reference optima for the sequential-QP tests (tests/lang/nlp/vmcwd_*.qor):
# the Hock-Schittkowski problems from their standard starts, solved by
# nloptr's SLSQP with a tight end, beside the optima of the literature. The
# tests compare with the literature values; SLSQP's agree with them within
# the tests' tolerances (x to 1e-3, f to 1e-6 relative).
# Run from any folder: Rscript tests/nlp/ref_sqp.R   (needs r-cran-nloptr)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "slsqp.R"))
solve <- function(...) slsqp_solve(...)

s3 <- sqrt(3)
solve("hs6", function(x) (1 - x[1])^2, c(-1.2, 1), 0, h = function(x) 10 * (x[2] - x[1]^2))
solve("hs7", function(x) log(1 + x[1]^2) - x[2], c(2, 2), -s3, h = function(x) (1 + x[1]^2)^2 + x[2]^2 - 4)
solve("hs28", function(x) (x[1] + x[2])^2 + (x[2] + x[3])^2, c(-4, 1, 1), 0,
      h = function(x) x[1] + 2 * x[2] + 3 * x[3] - 1)
solve("hs35", function(x) 9 - 8 * x[1] - 6 * x[2] - 4 * x[3] + 2 * x[1]^2 + 2 * x[2]^2 + x[3]^2 +
        2 * x[1] * x[2] + 2 * x[1] * x[3], c(0.5, 0.5, 0.5), 1 / 9,
      g = function(x) 3 - x[1] - x[2] - 2 * x[3], lb = c(0, 0, 0))
solve("hs37", function(x) -x[1] * x[2] * x[3], c(10, 10, 10), -3456,
      g = function(x) c(72 - x[1] - 2 * x[2] - 2 * x[3], x[1] + 2 * x[2] + 2 * x[3]),
      lb = c(0, 0, 0), ub = c(42, 42, 42))
solve("hs43", function(x) x[1]^2 + x[2]^2 + 2 * x[3]^2 + x[4]^2 - 5 * x[1] - 5 * x[2] - 21 * x[3] + 7 * x[4],
      c(0, 0, 0, 0), -44,
      g = function(x) c(8 - x[1]^2 - x[2]^2 - x[3]^2 - x[4]^2 - x[1] + x[2] - x[3] + x[4],
                        10 - x[1]^2 - 2 * x[2]^2 - x[3]^2 - 2 * x[4]^2 + x[1] + x[4],
                        5 - 2 * x[1]^2 - x[2]^2 - x[3]^2 - 2 * x[1] + x[2] + x[4]))
solve("hs71", function(x) x[1] * x[4] * (x[1] + x[2] + x[3]) + x[3], c(1, 5, 5, 1), 17.0140173,
      g = function(x) x[1] * x[2] * x[3] * x[4] - 25, h = function(x) sum(x^2) - 40,
      lb = rep(1, 4), ub = rep(5, 4))
hs100 <- function(x) (x[1] - 10)^2 + 5 * (x[2] - 12)^2 + x[3]^4 + 3 * (x[4] - 11)^2 + 10 * x[5]^6 +
  7 * x[6]^2 + x[7]^4 - 4 * x[6] * x[7] - 10 * x[6] - 8 * x[7]
c100 <- function(x) c(127 - 2 * x[1]^2 - 3 * x[2]^4 - x[3] - 4 * x[4]^2 - 5 * x[5],
                      282 - 7 * x[1] - 3 * x[2] - 10 * x[3]^2 - x[4] + x[5],
                      196 - 23 * x[1] - x[2]^2 - 6 * x[6]^2 + 8 * x[7],
                      -4 * x[1]^2 - x[2]^2 + 3 * x[1] * x[2] - 2 * x[3]^2 - 5 * x[6] + 11 * x[7])
solve("hs100", hs100, c(1, 2, 0, 4, 0, 1, 1), 680.6300573, g = c100)
