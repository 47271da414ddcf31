# c = one function of the host library over a 1000 x 1000 matrix, @REPS@ times; the inputs are mod(k*7919, 1000003)/1000003 for k = 1 .. 1e6, row by row; the checksum is the sum of c.
k <- 1:1000000
a <- matrix((k * 7919) %% 1000003 / 1000003, 1000, 1000, byrow = TRUE)
for (r in 1:@REPS@) {
  c <- @R@
}
cat(sprintf("%.17g\n", sum(c)))
