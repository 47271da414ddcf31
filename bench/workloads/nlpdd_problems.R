# The problems of the nlpdd_* workloads with their gradients, counting their evaluations in nfev and ngev; each program sources this file and sets FUN and N first.
nfev <- 0; ngev <- 0
rosen <- function(x) { nfev <<- nfev + 1; k <- seq(2, length(x), by = 2); sum(100 * (x[k] - x[k - 1]^2)^2 + (1 - x[k - 1])^2) }
grosen <- function(x) {
  ngev <<- ngev + 1; k <- seq(2, length(x), by = 2); g <- numeric(length(x)); t <- x[k] - x[k - 1]^2
  g[k - 1] <- -400 * x[k - 1] * t - 2 * (1 - x[k - 1]); g[k] <- 200 * t; g
}
wood <- function(x) { nfev <<- nfev + 1
  100 * (x[1]^2 - x[2])^2 + (x[1] - 1)^2 + (x[3] - 1)^2 + 90 * (x[3]^2 - x[4])^2 + 10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1) }
gwood <- function(x) { ngev <<- ngev + 1
  c(400 * x[1] * (x[1]^2 - x[2]) + 2 * (x[1] - 1), -200 * (x[1]^2 - x[2]) + 20.2 * (x[2] - 1) + 19.8 * (x[4] - 1),
    2 * (x[3] - 1) + 360 * x[3] * (x[3]^2 - x[4]), -180 * (x[3]^2 - x[4]) + 20.2 * (x[4] - 1) + 19.8 * (x[2] - 1)) }
helix <- function(x) { nfev <<- nfev + 1; t <- atan2(x[2], x[1]) / (2 * pi)
  100 * ((x[3] - 10 * t)^2 + (sqrt(x[1]^2 + x[2]^2) - 1)^2) + x[3]^2 }
ghelix <- function(x) { ngev <<- ngev + 1; r2 <- x[1]^2 + x[2]^2; r <- sqrt(r2); u <- x[3] - 10 * atan2(x[2], x[1]) / (2 * pi); c <- 10 / (2 * pi)
  c(200 * u * c * x[2] / r2 + 200 * (r - 1) * x[1] / r, -200 * u * c * x[1] / r2 + 200 * (r - 1) * x[2] / r, 200 * u + 2 * x[3]) }
fn <- get(FUN); gr <- get(paste0("g", FUN))
x0 <- if (FUN == "wood") c(-3, -1, -3, -1) else if (FUN == "helix") c(-1, 0, 0) else rep(c(-1.2, 1), N / 2)
