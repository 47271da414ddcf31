% A user function called 1e6 times in a loop, @REPS@ times; the checksum is the sum of its values over 1e6.
1;
function y = f(x)
  y = x * 0.5 + 1;
end
for r = 1:@REPS@
  s = 0;
  for i = 1:1000000
    s = s + f(i);
  end
end
printf("%.17g\n", s / 1000000);
