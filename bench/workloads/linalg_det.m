% DET of d = @SCALE@ a (a power of two that keeps the determinant in range), where a is the @N@ x @N@ matrix uniform + n*I, @REPS@ times; the uniform part is mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is the determinant.
n = @N@;
k = 1:(n * n);
a = reshape(mod(k * 7919, 1000003) / 1000003, n, n)' + n * eye(n);
d = @SCALE@ * a;
for r = 1:@REPS@
  x = det(d);
end
printf("%.17g\n", x);
