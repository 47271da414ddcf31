# Reference optima of the quadratic programs of tests/lang/nlp/quadas_*.qor,
# computed with quadprog's solve.QP (min 1/2 x'Gx + g'x + c subject to
# A'x >= b, the first meq rows equalities). Run: Rscript tests/nlp/ref_qp.R
library(quadprog)

solve <- function(name, G, g, c, A, b, meq = 0, exact = NULL) {
  r <- solve.QP(G, -g, A, b, meq)
  x <- r$solution
  x[abs(x) < 1e-10] <- 0
  f <- r$value + c
  cat(sprintf("%-6s f = %.12g\n", name, f))
  cat("       x =", sprintf("%.12g", x), "\n")
  if (!is.null(exact)) cat("       exact f =", exact, "\n")
}

# Bounds l <= x <= u as rows of A'x >= b.
boxrows <- function(n, l, u) {
  A <- NULL; b <- NULL
  for (j in 1:n) {
    e <- rep(0, n); e[j] <- 1
    if (is.finite(l[j])) { A <- cbind(A, e); b <- c(b, l[j]) }
    if (is.finite(u[j])) { A <- cbind(A, -e); b <- c(b, -u[j]) }
  }
  list(A = A, b = b)
}

# HS21
bx <- boxrows(2, c(2, -50), c(50, 50))
solve("HS21", diag(c(0.02, 2)), c(0, 0), -100, cbind(c(10, -1), bx$A), c(10, bx$b), 0, "-99.96")

# HS35
G <- matrix(c(4, 2, 2, 2, 4, 0, 2, 0, 2), 3)
bx <- boxrows(3, c(0, 0, 0), c(Inf, Inf, Inf))
solve("HS35", G, c(-8, -6, -4), 9, cbind(c(-1, -1, -2), bx$A), c(-3, bx$b), 0, "1/9")

# HS28
G <- matrix(c(2, 2, 0, 2, 4, 2, 0, 2, 2), 3)
# G is singular here too.
solve("HS28", G + 1e-12 * diag(3), c(0, 0, 0), 0, matrix(c(1, 2, 3), 3), 1, 1, "0")

# HS48
G <- 2 * matrix(c(1, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, -1, 1), 5)
# G is singular; a tiny ridge lets solve.QP factor it (the optimum is 0 exactly).
A <- cbind(c(1, 1, 1, 1, 1), c(0, 0, 1, -2, -2))
solve("HS48", G + 1e-12 * diag(5), c(-2, 0, 0, 0, 0), 1, A, c(5, -3), 2, "0")

# HS76
G <- matrix(c(2, 0, -1, 0, 0, 1, 0, 0, -1, 0, 2, 1, 0, 0, 1, 1), 4)
bx <- boxrows(4, rep(0, 4), rep(Inf, 4))
A <- cbind(c(-1, -2, -1, -1), c(-3, -1, -2, 1), c(0, 1, 4, 0), bx$A)
solve("HS76", G, c(-1, -3, 1, -1), 0, A, c(-5, -4, 1.5, bx$b), 0, "-103/22")

# HS118
d <- rep(c(0.0001, 0.0001, 0.00015), 5) * 2
g <- rep(c(2.3, 1.7, 2.2), 5)
l <- c(8, 43, 3, rep(0, 12)); u <- c(21, 57, 16, rep(c(90, 120, 60), 4))
A <- NULL; b <- NULL
for (j in 1:4) for (k in 1:3) {
  e <- rep(0, 15); e[3 * j + k] <- 1; e[3 * j + k - 3] <- -1
  hi <- if (k == 2) 7 else 6
  A <- cbind(A, e, -e); b <- c(b, -7, -hi)
}
for (k in 0:4) { e <- rep(0, 15); e[3 * k + 1:3] <- 1; A <- cbind(A, e) }
b <- c(b, 60, 50, 70, 85, 100)
bx <- boxrows(15, l, u)
solve("HS118", diag(d), g, 0, cbind(A, bx$A), c(b, bx$b), 0, "664.82045")

# The box QP of n = 50: G tridiagonal (4 on the diagonal, -1 beside it),
# g_i = -5 cos(i), 0 <= x <= 0.5.
n <- 50
G <- diag(4, n); for (i in 1:(n - 1)) { G[i, i + 1] <- -1; G[i + 1, i] <- -1 }
bx <- boxrows(n, rep(0, n), rep(0.5, n))
solve("BOX50", G, -5 * cos(1:n), 0, bx$A, bx$b)

# The concave quadratic maximized: max -(x1-1)^2 - 2(x2-2)^2 + 3, x2 <= 1,
# i.e. min (x1-1)^2 + 2(x2-2)^2 - 3.
solve("CONC", diag(c(2, 4)), c(-2, -8), 9 - 3, matrix(c(0, -1), 2), -1, 0, "1 (maximum)")
