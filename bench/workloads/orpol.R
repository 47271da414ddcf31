# ORPOL of @N@ points v = mod(k*7919, 1000003)/1000003 at degree @DEG@, @REPS@ times. Checksum: the sum of each element times its row number.
n <- @N@
k <- as.double(1:n)
x <- (k * 7919) %% 1000003 / 1000003
for (r in 1:@REPS@) {
  p <- cbind(1 / sqrt(n), poly(x, @DEG@))
}
cat(sprintf("%.17g\n", sum(p * k)))
