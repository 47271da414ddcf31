# readRDS of a 1e6 x 10 data.frame, @REPS@ times (ds_read_setup writes it); the checksum is the sum of its values.
for (r in 1:@REPS@) {
  d <- readRDS("@DATA@/r.rds")
}
cat(sprintf("%.17g\n", sum(d)))
