% SORT of an @N@ x 2 matrix by its first column, @REPS@ times: keys floor(1000 v) of v = mod(k*7919, 1000003)/1000003 (each about n/1000 times), the row number k beside. Equal keys may come in any order, so the checksum reads the key column only: the sum of every 1000th key and the first.
n = @N@;
k = (1:n)';
x = [floor(1000 * (mod(k * 7919, 1000003) / 1000003)), k];
for r = 1:@REPS@
  s = sortrows(x, 1);
end
printf("%.17g\n", s(1, 1) + sum(s((1:(n / 1000)) * 1000, 1)));
