% TABULATE of @N@ values int(1000 v) of v = mod(k*7919, 1000003)/1000003 (1000 levels), @REPS@ times. Checksum: the count of levels and the sum of level times frequency.
n = @N@;
k = 1:n;
x = floor(1000 * (mod(k * 7919, 1000003) / 1000003));
for r = 1:@REPS@
  [lv, ~, j] = unique(x);
  fq = accumarray(j(:), 1)';
end
printf("%.17g\n", numel(lv) + sum(lv .* fq));
