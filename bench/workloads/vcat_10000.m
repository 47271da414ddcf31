% Grows a matrix row by row, x = x // row, to 10000 rows of 3, @REPS@ times; the checksum is the sum of the last matrix.
reps = @REPS@;
for r = 1:reps
  x = [0 0 0];
  for i = 1:9999
    x = [x; i 2 -i];
  end
end
printf("%.17g\n", sum(x(:)));
