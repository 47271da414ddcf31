# A list nested @N@ deep by l <- list(l) from list(v(1)), then walked down to its bottom item by x <- x[[1]], @REPS@ times; the checksum is the number of list levels walked plus the bottom item.
for (r in 1:@REPS@) {
  l <- list(((1 * 7919) %% 1000003) / 1000003)
  for (i in 1:@N@) {
    l <- list(l)
  }
  x <- l
  d <- 0
  while (is.list(x)) {
    x <- x[[1]]
    d <- d + 1
  }
}
cat(sprintf("%.17g\n", d + x))
