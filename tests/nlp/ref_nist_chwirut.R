# Checks behind tests/data/nist/chwirut1.inc: Gauss-Newton steps from the
# certified parameters on the data as typed there stay within 1e-10 of
# them and reproduce the certified residual sum of squares; then what
# nls and minpack.lm::nlsLM reach from NIST's two starts.
# Run: Rscript ref_nist_chwirut.R (needs r-cran-minpack.lm).
library(minpack.lm)

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
text <- paste(readLines(file.path(here, "..", "data", "nist", "chwirut1.inc")), collapse = " ")
block <- function(name) {
  body <- sub("\\}.*", "", sub(paste0(".*", name, " = \\{"), "", text))
  as.numeric(strsplit(trimws(gsub(",", " ", body)), "\\s+")[[1]])
}
y <- block("chwirut_y")
x <- block("chwirut_x")
starts <- matrix(block("chwirut_start"), nrow = 2, byrow = TRUE)
cert <- block("chwirut_b")
rss <- as.numeric(sub(";.*", "", sub(".*chwirut_rss = ", "", text)))
stopifnot(length(x) == 214, length(y) == 214)

res <- function(b) y - exp(-b[1] * x) / (b[2] + b[3] * x)
jac <- function(b) {
  e <- exp(-b[1] * x)
  u <- b[2] + b[3] * x
  cbind(x * e / u, e / u^2, x * e / u^2)
}
b <- cert
for (k in 1:8) b <- b - qr.coef(qr(jac(b)), res(b))
cat(sprintf("Gauss-Newton from the certified values: largest relative move %.2e, RSS %.10e (certified %.10e)\n",
            max(abs(b - cert) / abs(cert)), sum(res(b)^2), rss))

d <- data.frame(x = x, y = y)
model <- y ~ exp(-b1 * x) / (b2 + b3 * x)
for (k in 1:2) {
  s <- list(b1 = starts[k, 1], b2 = starts[k, 2], b3 = starts[k, 3])
  for (how in c("nls", "nlsLM")) {
    fit <- try(if (how == "nls") nls(model, data = d, start = s, control = nls.control(maxiter = 1000))
               else nlsLM(model, data = d, start = s,
                          control = nls.lm.control(ftol = 1e-15, ptol = 1e-15, maxiter = 1000)), silent = TRUE)
    if (inherits(fit, "try-error")) {
      cat(sprintf("start %d %-6s fails: %s", k, how, fit))
    } else {
      cat(sprintf("start %d %-6s RSS %.10e  largest relative error %.2e\n", k, how, sum(resid(fit)^2),
                  max(abs(coef(fit) - cert) / abs(cert))))
    }
  }
}
