% ELEMENT of @N@ values in a set of @N@, @REPS@ times: x = int(800000 v(k)) and set = 200000 + int(800000 v(2k+1)) of v(k) = mod(k*7919, 1000003)/1000003. Checksum: the count and the sum of the result.
n = @N@;
k = 1:n;
a = floor(800000 * (mod(k * 7919, 1000003) / 1000003));
b = 200000 + floor(800000 * (mod((2 * k + 1) * 7919, 1000003) / 1000003));
for r = 1:@REPS@
  e = double(ismember(a, b));
end
printf("%.17g\n", numel(e) + sum(e));
