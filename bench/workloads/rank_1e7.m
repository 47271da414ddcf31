% RANK of 10000000 elements (a 1 x n row of mod(i * 0.618..., 1) with every tenth value repeated once: ties by position), @REPS@ times; the checksum adds the ranks of the first, middle and last element.
n = 10000000;
i = 1:n;
x = mod((i - mod(i, 10) .* (mod(i, 10) == 1)) * 0.6180339887498949, 1);
reps = @REPS@;
for r = 1:reps
  [~, p] = sort(x);
  k = zeros(1, n);
  k(p) = 1:n;
end
printf("%.17g\n", k(1) + k(n / 2) + k(n));
