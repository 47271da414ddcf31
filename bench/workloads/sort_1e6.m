% SORT of a 1000000 x 2 matrix by its first column (distinct keys mod(i * 0.618..., 1), the row number beside), @REPS@ times; the checksum adds the row numbers that end up first, in the middle and last.
n = 1000000;
i = (1:n)';
x = [mod(i * 0.6180339887498949, 1), i];
reps = @REPS@;
for r = 1:reps
  s = sortrows(x, 1);
end
printf("%.17g\n", s(1, 2) + s(n / 2, 2) + s(n, 2));
