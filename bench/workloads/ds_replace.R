# readRDS of a 1e6-row data.frame of one column, the column replaced and saveRDS, @REPS@ times (ds_replace_setup writes it); x becomes 1 - mod(k*7919, 1000003)/1000003; the checksum is the sum of x read back.
k <- 1:1000000
x <- 1 - (k * 7919) %% 1000003 / 1000003
for (r in 1:@REPS@) {
  d <- readRDS("@DATA@/p.rds")
  d$x <- x
  saveRDS(d, "@DATA@/p.rds", compress = FALSE)
}
cat(sprintf("%.17g\n", sum(readRDS("@DATA@/p.rds")$x)))
