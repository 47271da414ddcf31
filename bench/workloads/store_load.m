% STORE then LOAD of the @N@ x @N@ matrix a, @REPS@ times, as save -binary and load of a file; a(i, j) = mod(k*7919, 1000003)/1000003 for k = 1 .. n^2, row by row; the checksum is sum(a).
n = @N@;
k = 1:(n * n);
a = reshape(mod(k * 7919, 1000003) / 1000003, n, n)';
path = [tempname() ".bin"];
for r = 1:@REPS@
  save("-binary", path, "a");
  clear a;
  load(path);
end
if exist(path, "file")
  delete(path);
end
printf("%.17g\n", sum(a(:)));
