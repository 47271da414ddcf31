# FAST-LTS by robustbase ltsReg (alpha = 0.5: h = (n + p + 1) %/% 2 with p counting the intercept, QOR's h) of y on @P@ regressors and an intercept, n = @N@, @REPS@ times; the data as in lts_fast.qor; the objective is the sum of the h smallest squared residuals of the raw fit.
suppressMessages(library(robustbase))
n <- @N@
p <- @P@
f <- function(k) ((k * 7919) %% 1000003 * ((k * 104729) %% 999983)) %% 999979 / 999979
x <- matrix(f(as.double(1:(p * n))), n, p, byrow = TRUE)
y <- rowSums(x) + 0.1 * f(as.double((p * n + 1):((p + 1) * n)))
y[1:(n / 10)] <- y[1:(n / 10)] + 10
for (r in 1:@REPS@) {
  set.seed(19)
  fit <- ltsReg(x, y)
}
res <- y - cbind(1, x) %*% fit$raw.coefficients
cat(sprintf("%.17g\n", sum(sort(res^2)[1:fit$quan])))
