# c = exp(a) over a 1000 x 1000 matrix, @REPS@ times; the checksum is the sum of c.
i <- 1:1000000
a <- matrix((i * 7) %% 1000 / 1000, 1000, 1000)
b <- matrix((i * 13) %% 997 / 997, 1000, 1000)
for (r in 1:@REPS@) {
  c <- exp(a)
}
cat(sprintf("%.17g\n", sum(c)))
