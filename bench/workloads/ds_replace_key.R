# readRDS of the 1e6 x 10 data.frame (ds_replace_key_setup writes it), order() of its third column, the first column assigned in that order and saveRDS, @REPS@ times: the m-th row in key order takes 1 - mod(m*7919, 1000003)/1000003; the checksum is the sum of V1 times V2 read back.
k <- 1:1000000
x <- 1 - (k * 7919) %% 1000003 / 1000003
for (r in 1:@REPS@) {
  d <- readRDS("@DATA@/r.rds")
  d$V1[order(d[[3]])] <- x
  saveRDS(d, "@DATA@/r.rds", compress = FALSE)
}
d <- readRDS("@DATA@/r.rds")
cat(sprintf("%.17g\n", sum(d$V1 * d$V2)))
