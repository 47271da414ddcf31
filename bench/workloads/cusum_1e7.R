# CUSUM of 10000000 elements (mod(i * 0.618..., 1)), @REPS@ times; the checksum is the last running sum.
n <- 10000000
x <- (as.double(1:n) * 0.6180339887498949) %% 1
reps <- @REPS@
for (r in 1:reps) {
  c <- cumsum(x)
}
cat(sprintf("%.17g\n", c[n]))
