# readRDS of the 1e6 x 10 data.frame (ds_read_setup writes it), its first column replaced and saveRDS, @REPS@ times; V1 becomes 1 - mod(k*7919, 1000003)/1000003; the checksum is the sum of V1 times V2 read back.
k <- 1:1000000
x <- 1 - (k * 7919) %% 1000003 / 1000003
for (r in 1:@REPS@) {
  d <- readRDS("@DATA@/r.rds")
  d$V1 <- x
  saveRDS(d, "@DATA@/r.rds", compress = FALSE)
}
d <- readRDS("@DATA@/r.rds")
cat(sprintf("%.17g\n", sum(d$V1 * d$V2)))
