# Reference orders for the engine's index and sort service: 1e5 rows from a
# fixed generator, with many ties and missing values, ordered by R's radix
# sort (stable). Run from this directory: Rscript order.R > order.txt
# Each line: a name, the row count, a hash of the order, its first and
# last ten entries (counted from 1).
n <- 100000
x <- numeric(n)
s <- 12345
for (i in 1:n) {
  s <- (48271 * s) %% 2147483647
  x[i] <- s
}
key <- ifelse(x %% 10 == 0, NA, x %% 1000)            # numeric, missing ~ 1 in 10
k1 <- ifelse(x %% 13 == 0, -Inf, (x %/% 10) %% 7)     # missing mapped to -Inf
k2 <- paste0(LETTERS[(x %/% 100) %% 5 + 1], LETTERS[(x %/% 1000) %% 3 + 1])
show <- function(name, o) {
  h <- 0
  for (i in seq_along(o)) h <- (h * 31 + o[i]) %% 1000000007
  cat(name, length(o), sprintf("%.0f", h), paste(head(o, 10), collapse = ","), paste(tail(o, 10), collapse = ","), "\n")
}
show("index", order(key, na.last = FALSE, method = "radix"))
show("sort", order(k1, k2, decreasing = c(TRUE, FALSE), method = "radix"))
