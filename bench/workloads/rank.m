% RANK of @N@ elements, @REPS@ times: floor(1000 v) of v = mod(k*7919, 1000003)/1000003, a 1 x n row whose equal values rank by position; the checksum is the sum of every 1000th rank and the first.
n = @N@;
k = 1:n;
x = floor(1000 * (mod(k * 7919, 1000003) / 1000003));
for r = 1:@REPS@
  [~, p] = sort(x);
  q = zeros(1, n);
  q(p) = 1:n;
end
printf("%.17g\n", q(1) + sum(q((1:(n / 1000)) * 1000)));
