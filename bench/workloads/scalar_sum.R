# s = s + i*0.5 over 100000 steps, @REPS@ times; the checksum is s.
for (r in 1:@REPS@) {
  s <- 0
  for (i in 1:100000) {
    s <- s + i * 0.5
  }
}
cat(sprintf("%.17g\n", s))
