% sqp on @FUN@ from its standard start, @REPS@ times, derivatives by sqp's finite differences. Prints the optimum, the evaluations of one run and its iterations; the optimum is the last number.
1;
global nfev;
function r = hs71(x)
  global nfev; nfev = nfev + 1;
  r = x(1) * x(4) * (x(1) + x(2) + x(3)) + x(3);
end
function r = hs100(x)
  global nfev; nfev = nfev + 1;
  r = (x(1) - 10)^2 + 5 * (x(2) - 12)^2 + x(3)^4 + 3 * (x(4) - 11)^2 + 10 * x(5)^6 + 7 * x(6)^2 + x(7)^4 ...
      - 4 * x(6) * x(7) - 10 * x(6) - 8 * x(7);
end
function r = scal(x)
  global nfev; nfev = nfev + 1;
  r = sumsq(x) - sum(x);
end
n = @N@;
lb = []; ub = []; h = [];
switch "@FUN@"
  case "hs71"
    f = @hs71; x0 = [1; 5; 5; 1]; lb = ones(4, 1); ub = 5 * ones(4, 1);
    h = @(x) sumsq(x) - 40; g = @(x) x(1) * x(2) * x(3) * x(4) - 25;
  case "hs100"
    f = @hs100; x0 = [1; 2; 0; 4; 0; 1; 1];
    g = @(x) [127 - 2 * x(1)^2 - 3 * x(2)^4 - x(3) - 4 * x(4)^2 - 5 * x(5);
              282 - 7 * x(1) - 3 * x(2) - 10 * x(3)^2 - x(4) + x(5);
              196 - 23 * x(1) - x(2)^2 - 6 * x(6)^2 + 8 * x(7);
              -4 * x(1)^2 - x(2)^2 + 3 * x(1) * x(2) - 2 * x(3)^2 - 5 * x(6) + 11 * x(7)];
  otherwise
    f = @scal; x0 = zeros(n, 1);
    g = @(x) [n - sum(x .^ 3); 0.8 - x(1:2:n) - x(2:2:n)];
end
for r = 1:@REPS@
  nfev = 0;
  [x, obj, info, iter] = sqp(x0, f, h, g, lb, ub, 1000, 1e-10);
end
printf("COUNTS nfev=%d iter=%d rc=%d\n", nfev, iter, info);
printf("%.10e\n", obj);
