% The A * B product of @N@ x @N@ matrices filled by rows with cycles of 97 eighths and 89 quarters, @REPS@ times; the checksum is the sum of the result's elements.
n = @N@;
a = reshape(repmat((1:97) / 8, 1, ceil(n * n / 97))(1:n * n), n, n)';
b = reshape(repmat((1:89) / 4, 1, ceil(n * n / 89))(1:n * n), n, n)';
reps = @REPS@;
for r = 1:reps
  c = a * b;
end
printf("%.17g\n", sum(c(:)));
