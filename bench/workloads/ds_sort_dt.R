# The sorts of ds_sort.qor through readRDS, data.table's setorderv (in place) and saveRDS(compress = FALSE), @REPS@ times; the checksum is the sum of x3 weighted by its final position.
library(data.table)
setDTthreads(1)
for (r in 1:@REPS@) {
  d <- setDT(readRDS("@DATA@/s.rds"))
  setorderv(d, c("k1", "k2"), order = c(1L, -1L))
  saveRDS(as.data.frame(d), "@DATA@/o.rds", compress = FALSE)
  o <- setDT(readRDS("@DATA@/o.rds"))
  setorderv(o, c("k1", "k2"), order = c(-1L, 1L))
  saveRDS(as.data.frame(o), "@DATA@/o.rds", compress = FALSE)
}
cat(sprintf("%.17g\n", sum(o$x3 * seq_len(nrow(o)))))
