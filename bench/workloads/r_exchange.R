# A @ROWS@ x @COLS@ matrix written with saveRDS (compress = @COMPRESS@) and read back with readRDS, @REPS@ times; the inputs are mod(k*7919, 1000003)/1000003 for k = 1 .. @ROWS@*@COLS@, row by row; the checksum is the sum of what came back.
k <- 1:(@ROWS@ * @COLS@)
m <- matrix((k * 7919) %% 1000003 / 1000003, @ROWS@, @COLS@, byrow = TRUE)
rm(k)
f <- tempfile(fileext = ".rds")
b <- m
for (r in seq_len(@REPS@)) {
  saveRDS(m, f, compress = @COMPRESS@)
  b <- readRDS(f)
}
unlink(f)
cat(sprintf("%.17g\n", sum(b)))
