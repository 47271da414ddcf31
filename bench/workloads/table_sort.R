# TABLECREATE from an @N@ x 10 matrix, TABLESORT by two keys with ties (the second DESCEND) and TABLEGETVARDATA of all columns, @REPS@ times: column c holds v(k + (c-1) n) with v = mod(k*7919, 1000003)/1000003; the keys are int(100 v) in column 1 and int(10 v) in column 2. The sort is stable, so the checksum may read any rows: the first three columns of every 1000th row and the whole first row.
n <- @N@
k <- as.double(1:n)
m <- sapply(1:10, function(c) ((k + (c - 1) * n) * 7919) %% 1000003 / 1000003)
m[, 1] <- floor(100 * m[, 1])
m[, 2] <- floor(10 * m[, 2])
for (r in 1:@REPS@) {
  df <- as.data.frame(m)
  df <- df[order(df$V1, -df$V2, method = "radix"), ]
  s <- as.matrix(df)
}
idx <- (1:(n / 1000)) * 1000
cat(sprintf("%.17g\n", sum(s[idx, 1:3]) + sum(s[1, ])))
