# BIN of @N@ values v = mod(k*7919, 1000003)/1000003 into 100 intervals of the cut points (0:100)/100, left closed, @REPS@ times. Checksum: the count and the sum of the bin numbers.
n <- @N@
k <- as.double(1:n)
x <- (k * 7919) %% 1000003 / 1000003
cuts <- (0:100) / 100
for (r in 1:@REPS@) {
  b <- findInterval(x, cuts, rightmost.closed = TRUE)
}
cat(sprintf("%.17g\n", length(b) + sum(as.numeric(b))))
