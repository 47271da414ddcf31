# A user function called 1e6 times in a loop, @REPS@ times.
f <- function(x) x * 0.5 + 1
reps <- @REPS@
for (r in 1:reps) {
  s <- 0
  for (i in 1:1000000) {
    s <- s + f(i)
  }
}
cat(sprintf("%.17g\n", s / 1000000))
