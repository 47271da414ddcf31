% UNIQUE of @N@ doubles, @REPS@ times: floor(100000 v) of v = mod(k*7919, 1000003)/1000003 (each value about ten times). Checksum: the count and the sum of the result.
n = @N@;
k = 1:n;
x = floor(100000 * (mod(k * 7919, 1000003) / 1000003));
for r = 1:@REPS@
  u = unique(x);
end
printf("%.17g\n", numel(u) + sum(u));
