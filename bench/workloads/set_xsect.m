% XSECT of two vectors of @N@ doubles, @REPS@ times: a = int(800000 v(k)) and b = 200000 + int(800000 v(2k+1)) of v(k) = mod(k*7919, 1000003)/1000003 (values repeat). Checksum: the count and the sum of the result.
n = @N@;
k = 1:n;
a = floor(800000 * (mod(k * 7919, 1000003) / 1000003));
b = 200000 + floor(800000 * (mod((2 * k + 1) * 7919, 1000003) / 1000003));
for r = 1:@REPS@
  u = intersect(a, b);
end
printf("%.17g\n", numel(u) + sum(u));
