# @RMETHOD@@RTYPE@ on @FUN@ from its standard start with its gradient@BLCWHAT@, default criteria, at most 5000 iterations, @REPS@ times. Prints the function and gradient evaluations and the iterations of one run (where the method counts them) and the optimum f, the last number.
rosen <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grosen <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
psing <- function(x) (x[1] + 10 * x[2])^2 + 5 * (x[3] - x[4])^2 + (x[2] - 2 * x[3])^4 + 10 * (x[1] - x[4])^4
gpsing <- function(x) {
  a <- x[1] + 10 * x[2]; b <- x[3] - x[4]; c <- x[2] - 2 * x[3]; d <- x[1] - x[4]
  c(2 * a + 40 * d^3, 20 * a + 4 * c^3, 10 * b - 8 * c^3, -10 * b - 40 * d^3)
}
wood <- function(x) 100 * (x[1]^2 - x[2])^2 + (x[1] - 1)^2 + (x[3] - 1)^2 + 90 * (x[3]^2 - x[4])^2 +
  10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1)
gwood <- function(x) c(400 * x[1] * (x[1]^2 - x[2]) + 2 * (x[1] - 1),
                       -200 * (x[1]^2 - x[2]) + 20.2 * (x[2] - 1) + 19.8 * (x[4] - 1),
                       2 * (x[3] - 1) + 360 * x[3] * (x[3]^2 - x[4]),
                       -180 * (x[3]^2 - x[4]) + 20.2 * (x[4] - 1) + 19.8 * (x[2] - 1))
beale <- function(x) (1.5 - x[1] * (1 - x[2]))^2 + (2.25 - x[1] * (1 - x[2]^2))^2 + (2.625 - x[1] * (1 - x[2]^3))^2
gbeale <- function(x) {
  t1 <- 1.5 - x[1] * (1 - x[2]); t2 <- 2.25 - x[1] * (1 - x[2]^2); t3 <- 2.625 - x[1] * (1 - x[2]^3)
  c(-2 * (t1 * (1 - x[2]) + t2 * (1 - x[2]^2) + t3 * (1 - x[2]^3)),
    2 * (t1 * x[1] + 2 * t2 * x[1] * x[2] + 3 * t3 * x[1] * x[2]^2))
}
theta <- function(x) atan(x[2] / x[1]) / (2 * pi) + if (x[1] < 0) 0.5 else 0
helix <- function(x) 100 * ((x[3] - 10 * theta(x))^2 + (sqrt(x[1]^2 + x[2]^2) - 1)^2) + x[3]^2
ghelix <- function(x) {
  r2 <- x[1]^2 + x[2]^2; r <- sqrt(r2); u <- x[3] - 10 * theta(x)
  c(100 * (2 * u * (10 * x[2] / (2 * pi * r2)) + 2 * (r - 1) * x[1] / r),
    100 * (2 * u * (-10 * x[1] / (2 * pi * r2)) + 2 * (r - 1) * x[2] / r), 200 * u + 2 * x[3])
}
nf <- 0; ng <- 0
f <- function(x) { nf <<- nf + 1; @FUN@(x) }
g <- function(x) { ng <<- ng + 1; g@FUN@(x) }
x0 <- c(@X0@)
lower <- @LOWER@; upper <- @UPPER@
run <- function() switch("@RMETHOD@",
  nlminb = nlminb(x0, f, g, lower = lower, upper = upper, control = list(iter.max = 5000, eval.max = 20000)),
  ucminf = ucminf::ucminf(x0, f, g, control = list(maxeval = 20000)),
  optim(x0, f, g, method = "@RMETHOD@", lower = lower, upper = upper, control = list(maxit = 5000@RTYPE@)))
for (r in 1:@REPS@) res <- run()
nf <- 0; ng <- 0
res <- run()
it <- if (!is.null(res$iterations)) sprintf(" iter=%d", res$iterations) else ""
cat(sprintf("COUNTS nfev=%d ngev=%d%s\n", nf, ng, it))
cat(sprintf("%.6e\n", f(res$par)))
