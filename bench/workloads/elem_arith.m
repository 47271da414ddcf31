% c = a # b + a over a 1000 x 1000 matrix, @REPS@ times; the inputs are mod(k*7919, 1000003)/1000003 for k = 1 .. 2e6, row by row; the checksum is the sum of c.
k = 1:1000000;
a = reshape(mod(k * 7919, 1000003) / 1000003, 1000, 1000)';
b = reshape(mod((k + 1000000) * 7919, 1000003) / 1000003, 1000, 1000)';
for r = 1:@REPS@
  c = a .* b + a;
end
printf("%.17g\n", sum(c(:)));
