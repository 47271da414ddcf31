# as.data.frame of a @ROWS@ x @N@ matrix (columns V1 .. V@N@), @REPS@ times; the inputs are mod(k*7919, 1000003)/1000003 for k = 1 .. @ROWS@ * @N@, row by row, made before the loop with a first data.frame; the checksum is the sum of every column of the last data.frame.
k <- 1:(@ROWS@ * @N@)
m <- matrix((k * 7919) %% 1000003 / 1000003, @ROWS@, @N@, byrow = TRUE)
rm(k)
d <- as.data.frame(m)
for (r in seq_len(@REPS@)) d <- as.data.frame(m)
cat(sprintf("%.17g\n", sum(vapply(d, sum, 0))))
