# The statistics of ds_summary.qor through readRDS, then rowsum and tapply over the groups, @REPS@ times; the checksum is the sum of every statistic.
for (r in 1:@REPS@) {
  d <- readRDS("@DATA@/m.rds")
  x <- as.matrix(d[, -1])
  g <- factor(d$g)
  n <- rowsum(rep(1, nrow(x)), g)[, 1]
  s <- rowsum(x, g)
  ss <- rowsum(x * x, g)
  m <- s / n
  sd <- sqrt((ss - s * m) / (n - 1))
  mn <- sapply(seq_len(ncol(x)), function(j) tapply(x[, j], g, min))
  mx <- sapply(seq_len(ncol(x)), function(j) tapply(x[, j], g, max))
}
cat(sprintf("%.17g\n", sum(n) * ncol(x) + sum(m) + sum(sd) + sum(mn) + sum(mx)))
