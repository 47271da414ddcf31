# UNIQUE of @N@ doubles, @REPS@ times: floor(100000 v) of v = mod(k*7919, 1000003)/1000003 (each value about ten times). Checksum: the count and the sum of the result.
n <- @N@
k <- as.double(1:n)
x <- floor(100000 * ((k * 7919) %% 1000003 / 1000003))
for (r in 1:@REPS@) {
  u <- sort(unique(x))
}
cat(sprintf("%.17g\n", length(u) + sum(u)))
