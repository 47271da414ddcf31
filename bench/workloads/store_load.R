# STORE then LOAD of the @N@ x @N@ matrix a, @REPS@ times, as saveRDS (uncompressed) and readRDS of a file; a(i, j) = mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is sum(a).
n <- @N@
k <- 1:(n * n)
a <- matrix((k * 7919) %% 1000003 / 1000003, n, n, byrow = TRUE)
path <- tempfile(fileext = ".rds")
for (r in seq_len(@REPS@)) {
  saveRDS(a, path, compress = FALSE)
  rm(a)
  a <- readRDS(path)
}
unlink(path)
cat(sprintf("%.17g\n", sum(a)))
