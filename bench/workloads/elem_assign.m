% x(i) = 2*i into a preallocated row of 100000, @REPS@ times; the checksum is the sum of x.
for r = 1:@REPS@
  x = zeros(1, 100000);
  for i = 1:100000
    x(i) = 2 * i;
  end
end
printf("%.17g\n", sum(x));
