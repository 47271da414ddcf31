% SOLVE with one right-hand side of the @N@ x @N@ matrix a = uniform + n*I, @REPS@ times; the uniform part is mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is u * x (u = 1:n).
n = @N@;
k = 1:(n * n);
a = reshape(mod(k * 7919, 1000003) / 1000003, n, n)' + n * eye(n);
u = 1:n;
for r = 1:@REPS@
  x = a \ u';
end
printf("%.17g\n", u * x);
