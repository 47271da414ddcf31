# (The same work as table_from_r.qor.) saveRDS (compress = FALSE) and readRDS of a data.frame of @ROWS@ rows and @N@ columns, @REPS@ times; it is made from mod(k*7919, 1000003)/1000003 for k = 1 .. @ROWS@ * @N@, row by row, before the loop; the checksum is the sum of every column of what came back.
k <- 1:(@ROWS@ * @N@)
d <- as.data.frame(matrix((k * 7919) %% 1000003 / 1000003, @ROWS@, @N@, byrow = TRUE))
rm(k)
f <- tempfile(fileext = ".rds")
b <- d
for (r in seq_len(@REPS@)) {
  saveRDS(d, f, compress = FALSE)
  b <- readRDS(f)
}
unlink(f)
cat(sprintf("%.17g\n", sum(vapply(b, sum, 0))))
