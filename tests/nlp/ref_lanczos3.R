# Checks behind tests/lang/nlp/nlplm/lanczos3.qor: NIST's Lanczos3 data
# (tests/data/nist/lanczos3.inc) reproduce the certified values, and what
# minpack.lm's nls.lm and nlminb reach from the first start with their
# default tolerances, at their default iteration limits and with more.
# Run from any folder: Rscript tests/nlp/ref_lanczos3.R (needs r-cran-minpack.lm).
library(minpack.lm)
x <- seq(0, 1.15, by = 0.05)
y <- c(2.5134, 2.0443, 1.6684, 1.3664, 1.1232, 0.9269, 0.7679, 0.6389, 0.5338, 0.4479, 0.3776, 0.3197,
       0.2720, 0.2325, 0.1997, 0.1723, 0.1493, 0.1301, 0.1138, 0.1000, 0.0883, 0.0783, 0.0698, 0.0624)
cert <- c(8.6816414977E-02, 9.5498101505E-01, 8.4400777463E-01, 2.9515951832E+00, 1.5825685901E+00,
          4.9863565084E+00)
rss <- 1.6117193594E-08
start <- c(1.2, 0.3, 5.6, 5.5, 6.5, 7.6)
res <- function(b) y - b[1] * exp(-b[2] * x) - b[3] * exp(-b[4] * x) - b[5] * exp(-b[6] * x)
cat(sprintf("RSS at the certified values %.10e (certified %.10e)\n", sum(res(cert)^2), rss))
fit <- nls.lm(start, fn = res, control = nls.lm.control(ftol = 1e-15, ptol = 1e-15, maxiter = 1000))
cat(sprintf("nls.lm, tight: RSS %.10e, largest relative error to the certified values %.2e\n",
            sum(fit$fvec^2), max(abs(fit$par - cert) / abs(cert))))
fit <- suppressWarnings(nls.lm(start, fn = res))
cat(sprintf("nls.lm, defaults (50 iterations): RSS %.4e\n", sum(fit$fvec^2)))
fit <- nlminb(start, function(b) 0.5 * sum(res(b)^2))
cat(sprintf("nlminb, defaults: RSS %.4e (%s)\n", 2 * fit$objective, fit$message))
fit <- nls.lm(start, fn = res, control = nls.lm.control(maxiter = 1000))
cat(sprintf("nls.lm, default tolerances, 1000 iterations: RSS %.10e\n", sum(fit$fvec^2)))
fit <- nlminb(start, function(b) 0.5 * sum(res(b)^2), control = list(iter.max = 1000, eval.max = 2000))
cat(sprintf("nlminb, default tolerances, 1000 iterations: RSS %.10e (%s)\n", 2 * fit$objective, fit$message))
