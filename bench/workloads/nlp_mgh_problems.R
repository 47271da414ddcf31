# The More-Garbow-Hillstrom problems of the Newton workloads: objective f, gradient g and Hessian h of each.
ros <- list(f = function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2,
  g = function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2)),
  h = function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2))
pw <- list(f = function(x) (x[1] + 10 * x[2])^2 + 5 * (x[3] - x[4])^2 + (x[2] - 2 * x[3])^4 + 10 * (x[1] - x[4])^4,
  g = function(x) {
    a <- x[1] + 10 * x[2]; b <- x[3] - x[4]; c <- x[2] - 2 * x[3]; d <- x[1] - x[4]
    c(2 * a + 40 * d^3, 20 * a + 4 * c^3, 10 * b - 8 * c^3, -10 * b - 40 * d^3)
  },
  h = function(x) {
    c <- x[2] - 2 * x[3]; d <- x[1] - x[4]
    h <- matrix(0, 4, 4)
    h[1, 1] <- 2 + 120 * d^2; h[1, 2] <- 20; h[1, 4] <- -120 * d^2
    h[2, 2] <- 200 + 12 * c^2; h[2, 3] <- -24 * c^2
    h[3, 3] <- 10 + 48 * c^2; h[3, 4] <- -10
    h[4, 4] <- 10 + 120 * d^2
    h + t(h) - diag(diag(h))
  })
wd <- list(f = function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2 + 90 * (x[4] - x[3]^2)^2 + (1 - x[3])^2 +
    10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1),
  g = function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
    200 * (x[2] - x[1]^2) + 20.2 * (x[2] - 1) + 19.8 * (x[4] - 1),
    -360 * x[3] * (x[4] - x[3]^2) - 2 * (1 - x[3]),
    180 * (x[4] - x[3]^2) + 20.2 * (x[4] - 1) + 19.8 * (x[2] - 1)),
  h = function(x) {
    h <- matrix(0, 4, 4)
    h[1, 1] <- 1200 * x[1]^2 - 400 * x[2] + 2; h[1, 2] <- -400 * x[1]
    h[2, 2] <- 220.2; h[2, 4] <- 19.8
    h[3, 3] <- 1080 * x[3]^2 - 360 * x[4] + 2; h[3, 4] <- -360 * x[3]
    h[4, 4] <- 200.2
    h + t(h) - diag(diag(h))
  })
bc <- c(1.5, 2.25, 2.625)
be <- list(f = function(x) sum((bc - x[1] * (1 - x[2]^(1:3)))^2),
  g = function(x) {
    g <- c(0, 0)
    for (i in 1:3) {
      r <- bc[i] - x[1] * (1 - x[2]^i)
      g <- g + 2 * r * c(-(1 - x[2]^i), x[1] * i * x[2]^(i - 1))
    }
    g
  },
  h = function(x) {
    h <- matrix(0, 2, 2)
    for (i in 1:3) {
      r <- bc[i] - x[1] * (1 - x[2]^i)
      d <- c(-(1 - x[2]^i), x[1] * i * x[2]^(i - 1))
      e <- matrix(c(0, i * x[2]^(i - 1), i * x[2]^(i - 1), x[1] * i * (i - 1) * x[2]^(i - 2)), 2)
      h <- h + 2 * (outer(d, d) + r * e)
    }
    h
  })
br <- list(f = function(x) (x[1] - 1e6)^2 + (x[2] - 2e-6)^2 + (x[1] * x[2] - 2)^2,
  g = function(x) {
    e <- x[1] * x[2] - 2
    c(2 * (x[1] - 1e6) + 2 * e * x[2], 2 * (x[2] - 2e-6) + 2 * e * x[1])
  },
  h = function(x) {
    o <- 4 * x[1] * x[2] - 4
    matrix(c(2 + 2 * x[2]^2, o, o, 2 + 2 * x[1]^2), 2)
  })
frv <- function(x) c(-13 + x[1] + ((5 - x[2]) * x[2] - 2) * x[2], -29 + x[1] + ((x[2] + 1) * x[2] - 14) * x[2])
frd <- function(x) c(10 * x[2] - 3 * x[2]^2 - 2, 3 * x[2]^2 + 2 * x[2] - 14)
fr <- list(f = function(x) sum(frv(x)^2),
  g = function(x) { v <- frv(x); d <- frd(x); c(2 * (v[1] + v[2]), 2 * (v[1] * d[1] + v[2] * d[2])) },
  h = function(x) {
    v <- frv(x); d <- frd(x)
    h12 <- 2 * (d[1] + d[2])
    h22 <- 2 * (d[1]^2 + d[2]^2 + v[1] * (10 - 6 * x[2]) + v[2] * (6 * x[2] + 2))
    matrix(c(4, h12, h12, h22), 2)
  })
