% c = exp(a) over a 1000 x 1000 matrix, @REPS@ times; the checksum is the sum of c.
i = 1:1000000;
a = reshape(mod(i * 7, 1000) / 1000, 1000, 1000);
b = reshape(mod(i * 13, 997) / 997, 1000, 1000);
for r = 1:@REPS@
  c = exp(a);
end
printf("%.17g\n", sum(c(:)));
