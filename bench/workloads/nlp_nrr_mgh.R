# Seven problems of More, Garbow and Hillstrom from their standard starts (Rosenbrock, Powell singular, Wood, Beale, Brown badly scaled, Freudenstein and Roth, helical valley), with gradient and Hessian (the helical valley's Hessian differenced) through @RMETHOD@, @REPS@ times; the COUNTS line shows the function evaluations (nlminb) or the iterations (nlm) of one pass over the seven, then the checksum, the sum of the seven optimal values.
ros <- list(f = function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2,
  g = function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2)),
  h = function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2), x0 = c(-1.2, 1))
pw <- list(f = function(x) (x[1] + 10 * x[2])^2 + 5 * (x[3] - x[4])^2 + (x[2] - 2 * x[3])^4 + 10 * (x[1] - x[4])^4,
  g = function(x) { a <- x[1] + 10 * x[2]; b <- x[3] - x[4]; c <- x[2] - 2 * x[3]; d <- x[1] - x[4]
    c(2 * a + 40 * d^3, 20 * a + 4 * c^3, 10 * b - 8 * c^3, -10 * b - 40 * d^3) },
  h = function(x) { c <- x[2] - 2 * x[3]; d <- x[1] - x[4]
    matrix(c(2 + 120 * d^2, 20, 0, -120 * d^2, 20, 200 + 12 * c^2, -24 * c^2, 0, 0, -24 * c^2, 10 + 48 * c^2, -10,
             -120 * d^2, 0, -10, 10 + 120 * d^2), 4) }, x0 = c(3, -1, 0, 1))
wd <- list(f = function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2 + 90 * (x[4] - x[3]^2)^2 + (1 - x[3])^2 +
    10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1),
  g = function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2) + 20.2 * (x[2] - 1) + 19.8 * (x[4] - 1),
    -360 * x[3] * (x[4] - x[3]^2) - 2 * (1 - x[3]), 180 * (x[4] - x[3]^2) + 20.2 * (x[4] - 1) + 19.8 * (x[2] - 1)),
  h = function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], 0, 0, -400 * x[1], 220.2, 0, 19.8,
    0, 0, 1080 * x[3]^2 - 360 * x[4] + 2, -360 * x[3], 0, 19.8, -360 * x[3], 200.2), 4), x0 = c(-3, -1, -3, -1))
cb <- c(1.5, 2.25, 2.625)
be <- list(f = function(x) sum((cb - x[1] * (1 - x[2]^(1:3)))^2),
  g = function(x) { g <- c(0, 0); for (i in 1:3) { r <- cb[i] - x[1] * (1 - x[2]^i)
    g <- g + 2 * r * c(-(1 - x[2]^i), x[1] * i * x[2]^(i - 1)) }; g },
  h = function(x) { h <- matrix(0, 2, 2); for (i in 1:3) { r <- cb[i] - x[1] * (1 - x[2]^i)
    d <- c(-(1 - x[2]^i), x[1] * i * x[2]^(i - 1))
    e <- matrix(c(0, i * x[2]^(i - 1), i * x[2]^(i - 1), x[1] * i * (i - 1) * x[2]^(i - 2)), 2)
    h <- h + 2 * (outer(d, d) + r * e) }; h }, x0 = c(1, 1))
br <- list(f = function(x) (x[1] - 1e6)^2 + (x[2] - 2e-6)^2 + (x[1] * x[2] - 2)^2,
  g = function(x) { e <- x[1] * x[2] - 2; c(2 * (x[1] - 1e6) + 2 * e * x[2], 2 * (x[2] - 2e-6) + 2 * e * x[1]) },
  h = function(x) { o <- 4 * x[1] * x[2] - 4; matrix(c(2 + 2 * x[2]^2, o, o, 2 + 2 * x[1]^2), 2) }, x0 = c(1, 1))
fr1 <- function(x) -13 + x[1] + ((5 - x[2]) * x[2] - 2) * x[2]
fr2 <- function(x) -29 + x[1] + ((x[2] + 1) * x[2] - 14) * x[2]
fr <- list(f = function(x) fr1(x)^2 + fr2(x)^2,
  g = function(x) { d1 <- 10 * x[2] - 3 * x[2]^2 - 2; d2 <- 3 * x[2]^2 + 2 * x[2] - 14
    c(2 * (fr1(x) + fr2(x)), 2 * (fr1(x) * d1 + fr2(x) * d2)) },
  h = function(x) { d1 <- 10 * x[2] - 3 * x[2]^2 - 2; d2 <- 3 * x[2]^2 + 2 * x[2] - 14; h12 <- 2 * (d1 + d2)
    matrix(c(4, h12, h12, 2 * (d1^2 + d2^2 + fr1(x) * (10 - 6 * x[2]) + fr2(x) * (6 * x[2] + 2))), 2) }, x0 = c(0.5, -2))
hvt <- function(x) { t <- atan(x[2] / x[1]) / (2 * pi); if (x[1] < 0) t <- t + 0.5; t }
hv <- list(f = function(x) 100 * ((x[3] - 10 * hvt(x))^2 + (sqrt(x[1]^2 + x[2]^2) - 1)^2) + x[3]^2,
  g = function(x) { r2 <- x[1]^2 + x[2]^2; r <- sqrt(r2); c <- 2 * pi * r2; e <- x[3] - 10 * hvt(x)
    c(100 * (2 * e * 10 * x[2] / c + 2 * (r - 1) * x[1] / r), 100 * (-2 * e * 10 * x[1] / c + 2 * (r - 1) * x[2] / r), 200 * e + 2 * x[3]) },
  h = NULL, x0 = c(-1, 0, 0))
probs <- list(ros, pw, wd, be, br, fr, hv)
run <- function(p) {
  h <- p$h
  if (is.null(h)) h <- function(x) { e <- 1e-6; sapply(1:3, function(k) { d <- numeric(3); d[k] <- e; (p$g(x + d) - p$g(x - d)) / (2 * e) }) }
  if ("@RMETHOD@" == "nlminb") {
    r <- nlminb(p$x0, p$f, p$g, h, control = list(eval.max = 2000, iter.max = 500))
    c(r$evaluations[1], r$objective)
  } else {
    fn <- function(x) { v <- p$f(x); attr(v, "gradient") <- p$g(x); attr(v, "hessian") <- h(x); v }
    r <- nlm(fn, p$x0, iterlim = 500, gradtol = 1e-10)
    c(r$iterations, r$minimum)
  }
}
for (rep in 1:@REPS@) res <- sapply(probs, run)
cat(sprintf("COUNTS %s=%d\n", if ("@RMETHOD@" == "nlminb") "nfev" else "iter", as.integer(sum(res[1, ]))))
cat(sprintf("%.6e\n", round(sum(res[2, ]), 6)))
