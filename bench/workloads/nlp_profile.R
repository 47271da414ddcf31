# confint of a binomial glm (the deviance profiled by MASS) at alpha 0.05 for every parameter of a logistic regression, @N@ parameters and 1000 observations (the data of the QOR program), @REPS@ times; the line shows the deviance evaluations of one run (the family's deviance-residual calls of the fit and of every profile fit), then the checksum: the sum of the limits to 3 decimals.
suppressMessages(library(MASS))
m <- 1000
p <- @N@
i <- 1:m
X <- matrix(1, m, 1)
for (k in 2:p) X <- cbind(X, sin(i * (0.37 + 0.11 * k) + k))
b0 <- (1:p) / p - 0.5
eta <- drop(X %*% b0)
u <- 43758.5453 * sin(i * 12.9898)
u <- u - floor(u)
y <- as.numeric(u < 1 / (1 + exp(-eta)))
nf <- 0
fam <- binomial()
dev0 <- fam$dev.resids
fam$dev.resids <- function(...) { nf <<- nf + 1; dev0(...) }
for (r in 1:@REPS@) {
  nf <- 0
  fit <- glm(y ~ X - 1, family = fam)
  ci <- suppressMessages(confint(fit, level = 0.95))
}
cat(sprintf("nfev=%d %.3f\n", nf, round(sum(ci), 3)))
