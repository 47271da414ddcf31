# Checks behind tests/lang/nlp/gaunew/valley.qor: GAUNEW on MGH09 from
# NIST's first start through the default line search. From the
# parameters in valley.out it recomputes, independently of the technique,
# at each iterate: the Gauss-Newton direction (least squares by QR), the
# direction of the step taken and its length, the slope g'd, the rank
# choice (the share of the predicted reduction carried by the leading
# pivoted columns of the column-scaled Jacobian) and the exact line
# minimum along the direction. It then runs a plain Gauss-Newton
# iteration from the last iterate with two line searches of its own.
# Run: Rscript ref_gaunew_mgh09.R
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
out <- readLines(file.path(here, "..", "lang", "nlp", "gaunew", "valley.out"))

x <- c(4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625)
y <- c(0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342, 0.0323, 0.0235, 0.0246)
r <- function(b) y - b[1] * (x^2 + x * b[2]) / (x^2 + x * b[3] + b[4])
J <- function(b) {
  u <- x^2 + x * b[2]
  v <- x^2 + x * b[3] + b[4]
  -cbind(u / v, b[1] * x / v, -b[1] * u * x / v^2, -b[1] * u / v^2)
}
f <- function(b) 0.5 * sum(r(b)^2)

# The history: "Iter Ac1 ... Alpha" lines, the Slope on the continuation
# line after each, then the Parms row of that iteration.
hist <- grep("^ +[0-9]+ [ *] ", out)
iter <- data.frame(
  mark = substr(out[hist], 8, 8),
  alpha = as.numeric(sapply(strsplit(trimws(out[hist]), " +"), function(v) v[length(v)])),
  slope = as.numeric(sub("^: *", "", out[hist + 1])))
parms <- t(sapply(strsplit(trimws(grep("^Parms ", out, value = TRUE)), " +"), function(v) as.numeric(v[-1])))
B <- rbind(c(25, 39, 41.5, 39), parms)
stopifnot(nrow(iter) == nrow(parms))

cat("iter mark k0  cos(step, GN dir)  alpha / projected  slope / g'd   exact-line decrease / f decrease\n")
for (k in seq_len(nrow(iter))) {
  b <- B[k, ]
  bn <- B[k + 1, ]
  Jb <- J(b)
  d <- qr.coef(qr(Jb, LAPACK = TRUE), -r(b))
  g <- crossprod(Jb, r(b))
  # The rank choice: k0 = 1 + the first leading count whose reduction
  # exceeds 0.1 of the full one; 4 means full rank (no mark).
  Js <- sweep(Jb, 2, sqrt(colSums(Jb^2)), "/")
  w <- qr.qty(qr(Js, LAPACK = TRUE), -r(b))[1:4]
  red <- sqrt(cumsum(w^2))
  k0 <- which(red > 0.1 * red[4])[1]
  s <- bn - b
  line <- sprintf("%4d  %s   %d", k, iter$mark[k], k0)
  if (iter$mark[k] == " ") {
    cs <- sum(s * d) / sqrt(sum(s * s) * sum(d * d))
    al <- sum(s * d) / sum(d * d)
    o <- optimize(function(t) f(b + t * d), c(0, 10 * al), tol = 1e-15)
    line <- paste(line, sprintf("  %.12f       %.6f          %.6f        %.4f", cs, iter$alpha[k] / al,
                                iter$slope[k] / sum(g * d), (f(b) - o$objective) / (f(b) - f(bn))))
  }
  cat(line, "\n")
}

b0 <- B[nrow(B), ]
b <- b0
for (k in 1:1000) {
  d <- qr.coef(qr(J(b), LAPACK = TRUE), -r(b))
  o <- optimize(function(t) f(b + t * d), c(0, 0.01), tol = 1e-15)
  b <- b + o$minimum * d
}
cat(sprintf("plain Gauss-Newton, exact line minimum, 1000 iterations: b = %s, f = %.6e\n",
            paste(sprintf("%.6g", b), collapse = " "), f(b)))
b <- b0
for (k in 1:1000) {
  Jb <- J(b)
  d <- qr.coef(qr(Jb, LAPACK = TRUE), -r(b))
  gd <- sum(crossprod(Jb, r(b)) * d)
  a <- 1
  while (f(b + a * d) > f(b) + 1e-4 * a * gd) a <- a / 2
  b <- b + a * d
}
cat(sprintf("plain Gauss-Newton, halving from 1, 1000 iterations: b = %s, f = %.6e\n",
            paste(sprintf("%.6g", b), collapse = " "), f(b)))
cat(sprintf("certified: f = %.6e\n", 3.0750560385E-04 / 2))
