# CUSUM of @N@ elements v = mod(k*7919, 1000003)/1000003, @REPS@ times; the checksum is the last running sum.
n <- @N@
x <- (as.double(1:n) * 7919) %% 1000003 / 1000003
for (r in 1:@REPS@) {
  c <- cumsum(x)
}
cat(sprintf("%.17g\n", c[n]))
