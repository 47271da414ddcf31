# MASS cov.rob(method = "mve") of an @N@ x 5 matrix, @REPS@ times, @SUBSETS@ random subsets, h = (n + 6) %/% 2; the rows are mod(k*k*7919, 1000003)/1000003 for k = 1 .. 5n, row by row, and the first n/10 rows are moved by 10 in every column; the checksum is the number of moved rows whose robust distance is above the cutoff.
suppressMessages(library(MASS))
n <- @N@
k <- as.numeric(1:(5 * n))
x <- matrix((k * k * 7919) %% 1000003 / 1000003, n, 5, byrow = TRUE)
m <- n / 10
x[1:m, ] <- x[1:m, ] + 10
for (r in 1:@REPS@) {
  f <- cov.rob(x, method = "mve", nsamp = @SUBSETS@, quantile.used = (n + 6) %/% 2)
}
d2 <- mahalanobis(x[1:m, ], f$center, f$cov)
cat(sum(d2 > qchisq(0.975, 5)), "\n")
