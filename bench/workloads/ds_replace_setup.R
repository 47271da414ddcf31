# Writes the data.frame that ds_replace rewrites: 1e6 rows of one column x, mod(k*7919, 1000003)/1000003 for k = 1 .. 1e6.
k <- 1:1000000
saveRDS(data.frame(x = (k * 7919) %% 1000003 / 1000003), "@DATA@/p.rds", compress = FALSE)
