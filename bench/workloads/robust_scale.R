# c = one robust scale per column of an @N@ x @C@ matrix, @REPS@ times: mad with constant 1, or robustbase's Sn and Qn with constant 1 and no finite-sample factor, times QOR's consistency factors; the inputs are mod(k*7919, 1000003)/1000003 for k = 1 .. @TOTAL@, row by row; the checksum is the sum of c.
suppressMessages(library(robustbase))
k <- 1:@TOTAL@
a <- matrix((k * 7919) %% 1000003 / 1000003, @N@, @C@, byrow = TRUE)
for (r in 1:@REPS@) {
  c <- apply(a, 2, function(v) @R@)
}
cat(sprintf("%.17g\n", sum(c)))
