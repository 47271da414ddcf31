% fminsearch on @FUN@ at n = @N@ from its standard start, @REPS@ times; TolFun and TolX 1e-8, at most 20000 iterations and evaluations. Then one run more that prints the optimum, the evaluations and the iterations; the optimum is the last number.
1;
function f = rosen(x)
  k = 2:2:numel(x);
  f = sum(100 * (x(k) - x(k-1).^2).^2 + (1 - x(k-1)).^2);
end
function f = wood(x)
  f = 100*(x(2)-x(1)^2)^2 + (1-x(1))^2 + 90*(x(4)-x(3)^2)^2 + (1-x(3))^2 ...
      + 10.1*((x(2)-1)^2 + (x(4)-1)^2) + 19.8*(x(2)-1)*(x(4)-1);
end
if strcmp("@FUN@", "wood")
  x0 = [-3 -1 -3 -1];
else
  x0 = repmat([-1.2 1], 1, @N@/2);
end
opt = optimset("TolFun", 1e-8, "TolX", 1e-8, "MaxIter", 20000, "MaxFunEvals", 20000, "Display", "off");
for r = 1:@REPS@
  [x, f, flag, out] = fminsearch(@@FUN@, x0, opt);
end
[x, f, flag, out] = fminsearch(@@FUN@, x0, opt);
printf("COUNTS nfev=%d iter=%d rc=%d\n", out.funcCount, out.iterations, flag);
printf("%.6e\n", f);
