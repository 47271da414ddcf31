# SOLVE with one right-hand side and DET of the @N@ x @N@ matrix a = uniform + (n/2)*I, @REPS@ times (det of a/(n/2)); the uniform part is mod(k*104729, 999983)/999983 for k = 1 .. n^2, row by row; b = 1:n; the checksum is sum(x) + det.
n <- @N@
k <- 1:(n * n)
a <- matrix((k * 104729) %% 999983 / 999983, n, n, byrow = TRUE) + (n / 2) * diag(n)
b <- as.double(1:n)
x <- rep(0, n)
d <- 0
for (r in seq_len(@REPS@)) {
  x <- solve(a, b)
  d <- det(a / (n / 2))
}
cat(sprintf("%.17g\n", sum(x) + d))
