% BIN of @N@ values v = mod(k*7919, 1000003)/1000003 into 100 intervals of the cut points (0:100)/100, left closed, @REPS@ times. Checksum: the count and the sum of the bin numbers.
n = @N@;
k = 1:n;
x = mod(k * 7919, 1000003) / 1000003;
cuts = (0:100) / 100;
for r = 1:@REPS@
  b = lookup(cuts, x);
end
printf("%.17g\n", numel(b) + sum(b));
