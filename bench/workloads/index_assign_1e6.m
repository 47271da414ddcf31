% Assigns x[idx] = v through the 1e6-element permutation idx = 1 + mod(7919 k, 1e6), @REPS@ times; the checksum is the sum of x weighted by the position.
n = 1000000;
idx = 1 + mod((0:n - 1) * 7919, n);
x = (1:n) / 8;
v = (n:-1:1) / 4;
w = (1:n) / n;
reps = @REPS@;
for r = 1:reps
  x(idx) = v;
end
printf("%.17g\n", sum(x .* w));
