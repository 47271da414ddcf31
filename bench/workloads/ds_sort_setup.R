# Writes the data.frame that ds_sort sorts: K1 (100 levels), K2 and X3 to X9 from mod(k*7919, 1000003)/1000003 (row by row) and a text T of 8 characters.
k <- 1:9000000
a <- matrix((k * 7919) %% 1000003 / 1000003, 1000000, 9, byrow = TRUE)
d <- as.data.frame(a)
names(d) <- c("k1", "k2", "x3", "x4", "x5", "x6", "x7", "x8", "x9")
d$k1 <- floor(d$k1 * 100)
d$t <- formatC((1:1000000 * 13) %% 9973, width = 8)
saveRDS(d, "@DATA@/s.rds", compress = FALSE)
