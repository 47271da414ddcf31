# saveRDS (compress = FALSE) and readRDS of a 1e6 x 10 data.frame, @REPS@ times (ds_read_setup writes it); the checksum is the sum of what came back.
d <- readRDS("@DATA@/r.rds")
f <- tempfile(fileext = ".rds")
b <- d
for (r in seq_len(@REPS@)) {
  saveRDS(d, f, compress = FALSE)
  b <- readRDS(f)
}
unlink(f)
cat(sprintf("%.17g\n", sum(b)))
