# The sorts of ds_sort.qor through readRDS, order(method = "radix"), row indexing and saveRDS(compress = FALSE), @REPS@ times; the checksum is the sum of x3 weighted by its final position.
for (r in 1:@REPS@) {
  d <- readRDS("@DATA@/s.rds")
  o <- d[order(d$k1, d$k2, decreasing = c(FALSE, TRUE), method = "radix"), ]
  saveRDS(o, "@DATA@/o.rds", compress = FALSE)
  o <- readRDS("@DATA@/o.rds")
  o <- o[order(o$k1, o$k2, decreasing = c(TRUE, FALSE), method = "radix"), ]
  saveRDS(o, "@DATA@/o.rds", compress = FALSE)
}
cat(sprintf("%.17g\n", sum(o$x3 * seq_len(nrow(o)))))
