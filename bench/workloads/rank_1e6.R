# RANK of 1000000 elements (a 1 x n row of mod(i * 0.618..., 1) with every tenth value repeated once: ties by position), @REPS@ times; the checksum adds the ranks of the first, middle and last element.
n <- 1000000
i <- as.double(1:n)
x <- ((i - (i %% 10) * ((i %% 10) == 1)) * 0.6180339887498949) %% 1
reps <- @REPS@
for (r in 1:reps) {
  k <- rank(x, ties.method = "first")
}
cat(sprintf("%.17g\n", k[1] + k[n / 2] + k[n]))
