# SOLVE with one right-hand side of the @N@ x @N@ matrix a = uniform + n*I, @REPS@ times; the uniform part is mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is u * x (u = 1:n).
n <- @N@
k <- 1:(n * n)
a <- matrix((k * 7919) %% 1000003 / 1000003, n, n, byrow = TRUE) + n * diag(n)
u <- as.double(1:n)
for (r in 1:@REPS@) {
  x <- solve(a, u)
}
cat(sprintf("%.17g\n", sum(u * x)))
