# optimHess (the Hessian that optim computes for hessian = TRUE) at n = @NR@ on a function that counts its calls in a global and returns x[1], @REPS@ times; x(k) = mod(k*7919, 1000003)/1000003; the checksum is the evaluations of one call, 4 n^2.
n <- @NR@
k <- 1:n
x <- (k * 7919) %% 1000003 / 1000003
ncalls <- 0
fn <- function(p) {
  ncalls <<- ncalls + 1
  p[1]
}
for (r in 1:@REPS@) {
  ncalls <- 0
  h <- optimHess(x, fn)
}
cat(sprintf("%d\n", ncalls))
