# quadprog::solve.QP on the convex QP of nlp_qua.qor at n = @N@ (@SPARSE@ = 1: the tridiagonal matrix, dense here), @REPS@ times, then once more for the line, which shows the iterations, then the objective to 6 decimals.
library(quadprog)
n <- @N@
v <- (((1:(n * n)) * 7919) %% 1000003) / 1000003
g <- 5 * ((((n * n + (1:n)) * 7919) %% 1000003) / 1000003 - 0.5)
if (@SPARSE@ == 0) {
  a <- matrix(v - 0.5, n, n, byrow = TRUE)
  G <- crossprod(a) + diag(n)
  m <- n / 2
  cm <- matrix(v[1:(m * n)] - 0.5, m, n, byrow = TRUE)
  Amat <- cbind(t(cm), diag(n), -diag(n))
  bvec <- c(rep(-1, m), rep(-1, n), rep(-1, n))
} else {
  G <- diag(4, n)
  G[cbind(2:n, 1:(n - 1))] <- -1
  G[cbind(1:(n - 1), 2:n)] <- -1
  Amat <- cbind(diag(n), -diag(n))
  bvec <- c(rep(0, n), rep(-0.1, n))
}
for (r in seq_len(@REPS@)) res <- solve.QP(G, -g, Amat, bvec)
res <- solve.QP(G, -g, Amat, bvec)
cat(sprintf("COUNTS iter=%d\n", res$iterations[1]))
cat(sprintf("%.6f\n", round(res$value, 6)))
