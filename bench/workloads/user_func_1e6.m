% A user function called 1e6 times in a loop, @REPS@ times.
1;
function y = f(x)
  y = x * 0.5 + 1;
end
reps = @REPS@;
for r = 1:reps
  s = 0;
  for i = 1:1000000
    s = s + f(i);
  end
end
printf("%.17g\n", s / 1000000);
