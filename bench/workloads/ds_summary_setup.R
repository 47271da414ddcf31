# Writes the data.frame that ds_summary summarizes: 1e6 x 10, mod(k*7919, 1000003)/1000003 for k = 1 .. 1e7, row by row, the first column made a class of 100 groups (g) and the other nine named x1 to x9.
k <- 1:10000000
a <- matrix((k * 7919) %% 1000003 / 1000003, 1000000, 10, byrow = TRUE)
d <- as.data.frame(a)
names(d) <- c("g", paste0("x", 1:9))
d$g <- floor(d$g * 100)
saveRDS(d, "@DATA@/m.rds", compress = FALSE)
