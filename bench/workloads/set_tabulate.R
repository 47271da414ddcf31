# TABULATE of @N@ values int(1000 v) of v = mod(k*7919, 1000003)/1000003 (1000 levels), @REPS@ times. Checksum: the count of levels and the sum of level times frequency.
n <- @N@
k <- as.double(1:n)
x <- floor(1000 * ((k * 7919) %% 1000003 / 1000003))
for (r in 1:@REPS@) {
  t <- table(x)
}
lv <- as.numeric(names(t))
cat(sprintf("%.17g\n", length(t) + sum(lv * as.numeric(t))))
