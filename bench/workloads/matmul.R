# The A * B product of @N@ x @N@ matrices filled by rows with cycles of 97 eighths and 89 quarters, @REPS@ times; the checksum is the sum of the result's elements.
n <- @N@
a <- matrix(rep_len((1:97) / 8, n * n), n, n, byrow = TRUE)
b <- matrix(rep_len((1:89) / 4, n * n), n, n, byrow = TRUE)
reps <- @REPS@
for (r in 1:reps) {
  c <- a %*% b
}
cat(sprintf("%.17g\n", sum(c)))
