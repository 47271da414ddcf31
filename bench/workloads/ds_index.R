# order() of the third column of the 1e6 x 10 data.frame (ds_read_setup writes it) and its rows in that order, @REPS@ times; the checksum is the sum of the first column weighted by its position in key order.
for (r in 1:@REPS@) {
  d <- readRDS("@DATA@/r.rds")
  b <- d[order(d[[3]]), ]
}
cat(sprintf("%.17g\n", sum(b[[1]] * seq_len(nrow(b)))))
