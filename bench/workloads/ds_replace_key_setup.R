# Writes the data.frame that ds_replace_key rewrites: 1e6 x 10, mod(k*7919, 1000003)/1000003 for k = 1 .. 1e7, row by row.
k <- 1:10000000
a <- matrix((k * 7919) %% 1000003 / 1000003, 1000000, 10, byrow = TRUE)
saveRDS(as.data.frame(a), "@DATA@/r.rds", compress = FALSE)
