# UNIQUE of @N@ character elements, the 12-wide decimal texts of int(50000 v) of v = mod(k*7919, 1000003)/1000003 (50000 distinct), @REPS@ times. Checksum: the count and the total length of the result.
n <- @N@
k <- as.double(1:n)
x <- formatC(floor(50000 * ((k * 7919) %% 1000003 / 1000003)), width = 12, format = "d")
for (r in 1:@REPS@) {
  u <- sort(unique(x), method = "radix")
}
cat(sprintf("%.17g\n", length(u) + sum(nchar(u))))
