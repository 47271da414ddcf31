# 100000 numeric items appended with l[[i]] <- v and summed by position through l[[i]], then 10000 of them named and found by name (match and l[["k..."]]), @REPS@ times; the checksum adds the items, the positions found and the items found by name.
nms <- paste0("k", 1:10000)
for (r in 1:@REPS@) {
  l <- list()
  for (i in 1:100000) {
    l[[i]] <- ((i * 7919) %% 1000003) / 1000003
  }
  names(l) <- c(nms, rep("", 100000 - 10000))
  s <- 0
  for (i in 1:100000) {
    s <- s + l[[i]]
  }
  for (i in 1:10000) {
    nm <- nms[i]
    s <- s + match(nm, names(l)) + l[[nm]]
  }
}
cat(sprintf("%.17g\n", s))
