% CUSUM of @N@ elements v = mod(k*7919, 1000003)/1000003, @REPS@ times; the checksum is the last running sum.
n = @N@;
x = mod((1:n) * 7919, 1000003) / 1000003;
for r = 1:@REPS@
  c = cumsum(x);
end
printf("%.17g\n", c(n));
