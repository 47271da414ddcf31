% qp on the convex QP of nlp_qua.qor at n = @N@ (@SPARSE@ = 1: the tridiagonal matrix, sparse), @REPS@ times, then once more for the line, which shows the iterations, then the objective to 6 decimals.
n = @N@;
v = mod((1:(n * n))' * 7919, 1000003) / 1000003;
g = 5 * (mod((n * n + (1:n))' * 7919, 1000003) / 1000003 - 0.5);
if @SPARSE@ == 0
  a = reshape(v - 0.5, n, n)';
  G = a' * a + eye(n);
  m = n / 2;
  c = reshape(v(1:(m * n)) - 0.5, n, m)';
  lb = -ones(n, 1); ub = ones(n, 1);
  A_in = c; A_lb = -ones(m, 1); A_ub = [];
else
  G = spdiags([-ones(n, 1), 4 * ones(n, 1), -ones(n, 1)], -1:1, n, n);
  lb = zeros(n, 1); ub = 0.1 * ones(n, 1);
  A_in = []; A_lb = []; A_ub = [];
end
for r = 1:@REPS@
  [x, obj, info] = qp(zeros(n, 1), G, g, [], [], lb, ub, A_lb, A_in, A_ub);
end
[x, obj, info] = qp(zeros(n, 1), G, g, [], [], lb, ub, A_lb, A_in, A_ub);
printf("COUNTS iter=%d\n", info.solveiter);
printf("%.6f\n", round(obj * 1e6) / 1e6);
