# A loop whose body takes one branch or the other: 100000 steps, @REPS@ times; the checksum is s.
for (r in 1:@REPS@) {
  s <- 0
  for (i in 1:100000) {
    if (i > 50000) {
      s <- s + 1
    } else {
      s <- s - 0.5
    }
  }
}
cat(sprintf("%.17g\n", s))
