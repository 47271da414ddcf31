# Grows a matrix row by row, x = x // row, to 10000 rows of 3, @REPS@ times; the checksum is the sum of the last matrix.
reps <- @REPS@
for (r in 1:reps) {
  x <- matrix(c(0, 0, 0), 1, 3)
  for (i in 1:9999) {
    x <- rbind(x, c(i, 2, -i))
  }
}
cat(sprintf("%.17g\n", sum(x)))
