# saveRDS of a 1e6 x 10 data.frame without compression, @REPS@ times; the inputs are mod(k*7919, 1000003)/1000003 for k = 1 .. 1e7, row by row; the checksum is the sum of the matrix.
k <- 1:10000000
a <- matrix((k * 7919) %% 1000003 / 1000003, 1000000, 10, byrow = TRUE)
d <- as.data.frame(a)
for (r in 1:@REPS@) {
  saveRDS(d, "@DATA@/w.rds", compress = FALSE)
}
cat(sprintf("%.17g\n", sum(a)))
