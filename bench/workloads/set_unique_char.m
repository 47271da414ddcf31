% UNIQUE of @N@ character elements, the 12-wide decimal texts of int(50000 v) of v = mod(k*7919, 1000003)/1000003 (50000 distinct), @REPS@ times. Checksum: the count and the total length of the result.
n = @N@;
k = (1:n)';
% num2str would strip the blanks that lead every row; sprintf keeps all 12.
x = reshape(sprintf('%12d', floor(50000 * (mod(k * 7919, 1000003) / 1000003))), 12, [])';
for r = 1:@REPS@
  u = unique(x, 'rows');
end
printf("%.17g\n", rows(u) + numel(u));
