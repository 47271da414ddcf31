# @EST@ of y on 4 regressors and an intercept (p = 5), n = @N@, 2500 random subsets (QOR's default plan for p = 5) at QOR's h, @REPS@ times, by MASS lqs (method "@METHOD@"); the data as in lts_lqs.qor; the objective is lqs's crit.
suppressMessages(library(MASS))
n <- @N@
f <- function(k) ((k * 7919) %% 1000003 * ((k * 104729) %% 999983)) %% 999979 / 999979
x <- matrix(f(as.double(1:(4 * n))), n, 4, byrow = TRUE)
y <- rowSums(x) + 0.1 * f(as.double((4 * n + 1):(5 * n)))
h <- (n + 5 + 1) %/% 2
for (r in 1:@REPS@) {
  set.seed(1)
  fit <- lqs(x, y, method = "@METHOD@", nsamp = 2500, quantile = h)
}
cat(sprintf("%.17g\n", fit$crit))
