# Reference values of the profile-likelihood language tests: a logistic
# regression on 40 observations, its profile limits at alpha 0.05 and 0.1
# (MASS profiles the deviance of the glm) and its Wald limits.
# Run: Rscript tests/nlp/ref_profile.R; the output is kept in
# tests/lang/nlp/profile/*.qor as the expected values.
suppressMessages(library(MASS))
x1 <- c(-0.59, 0.03, -1.52, -1.36, 1.18, -0.93, 1.32, 0.62, -0.05, -1, -0.83, -0.35, -1.54, -0.26, -1.15,
        0.01, -0.22, 0.89, -0.59, -0.66, -0.68, -0.02, -0.44, 0.35, 0.07, 0.01, -0.19, -0.77, -0.22, -0.98,
        -1.1, -0.94, 0.68, -1.58, -0.87, 0.48, -0.19, 1.55, -0.61, -0.35)
x2 <- c(-0.9, -0.01, 0.02, -0.53, 0.63, -0.16, -0.62, 0.3, 0.63, -0.55, -0.27, 0.53, -0.97, -0.05, 0.62,
        -0.52, 0.53, -0.61, 0.17, -0.55, 0.57, 0.35, -0.18, -0.18, -0.59, -0.47, 0.38, 0.48, 0.13, -0.71,
        0.41, -0.82, -0.12, 0.64, 0.34, -0.39, 0.86, -0.1, 0.05, -0.51)
y <- c(1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0,
       0, 0, 1, 1, 0, 0)
fit <- glm(y ~ x1 + x2, family = binomial)
options(digits = 10)
cat("estimate", format(coef(fit), digits = 10), "\n")
cat("stderr", format(sqrt(diag(vcov(fit))), digits = 10), "\n")
cat("deviance", format(deviance(fit), digits = 12), "\n")
for (a in c(0.1, 0.05)) {
  pl <- suppressMessages(confint(fit, level = 1 - a))
  wd <- confint.default(fit, level = 1 - a)
  cat("alpha", a, "\n")
  cat("  profile lower", format(pl[, 1], digits = 10), "\n")
  cat("  profile upper", format(pl[, 2], digits = 10), "\n")
  cat("  wald lower", format(wd[, 1], digits = 10), "\n")
  cat("  wald upper", format(wd[, 2], digits = 10), "\n")
}
# The profile's own limits by root finding on the exact deviance, which
# MASS's spline interpolation approximates to about 1e-4.
dev_at <- function(j, v) {
  off <- v * cbind(1, x1, x2)[, j]
  X <- cbind(1, x1, x2)[, -j, drop = FALSE]
  deviance(glm(y ~ X - 1, family = binomial, offset = off))
}
for (a in c(0.1, 0.05)) {
  thr <- deviance(fit) + qchisq(1 - a, 1)
  lo <- hi <- numeric(3)
  for (j in 1:3) {
    b <- coef(fit)[j]
    s <- sqrt(diag(vcov(fit)))[j]
    f <- function(v) dev_at(j, v) - thr
    lo[j] <- uniroot(f, c(b - 6 * s, b), tol = 1e-12)$root
    hi[j] <- uniroot(f, c(b, b + 6 * s), tol = 1e-12)$root
  }
  cat("alpha", a, "exact profile\n")
  cat("  lower", format(lo, digits = 10), "\n")
  cat("  upper", format(hi, digits = 10), "\n")
}
