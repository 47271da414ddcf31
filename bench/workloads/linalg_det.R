# DET of d = @SCALE@ a (a power of two that keeps the determinant in range), where a is the @N@ x @N@ matrix uniform + n*I, @REPS@ times; the uniform part is mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is the determinant.
n <- @N@
k <- 1:(n * n)
a <- matrix((k * 7919) %% 1000003 / 1000003, n, n, byrow = TRUE) + n * diag(n)
d <- @SCALE@ * a
for (r in 1:@REPS@) {
  x <- det(d)
}
cat(sprintf("%.17g\n", x))
