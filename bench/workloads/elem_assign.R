# x[i] = 2*i into a preallocated row of 100000, @REPS@ times; the checksum is the sum of x.
for (r in 1:@REPS@) {
  x <- numeric(100000)
  for (i in 1:100000) {
    x[i] <- 2 * i
  }
}
cat(sprintf("%.17g\n", sum(x)))
