# x[i] = 2*i into a preallocated row of 100000, @REPS@ times; the checksum is its sum.
reps <- @REPS@
for (r in 1:reps) {
  x <- numeric(100000)
  for (i in 1:100000) {
    x[i] <- 2 * i
  }
}
cat(sprintf("%.17g\n", sum(x)))
