# A user function called 1e6 times in a loop, @REPS@ times; the checksum is the sum of its values over 1e6.
f <- function(x) x * 0.5 + 1
for (r in 1:@REPS@) {
  s <- 0
  for (i in 1:1000000) {
    s <- s + f(i)
  }
}
cat(sprintf("%.17g\n", s / 1000000))
