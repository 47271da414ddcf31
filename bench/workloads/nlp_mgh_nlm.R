# nlm given the gradient and Hessian attributes on the More-Garbow-Hillstrom problem @P@ from its standard start, @REPS@ times; gradtol 1e-10, iterlim 500. Then one run more that prints the evaluations (each gives the value, gradient and Hessian) and the iterations; the optimum is the last number.
source("@PROBLEMS@")
p <- get("@P@")
nfev <- 0; ngrad <- 0; nhess <- 0
x0 <- @RX0@
fa <- function(x) {
  nfev <<- nfev + 1; ngrad <<- ngrad + 1; nhess <<- nhess + 1
  v <- p$f(x)
  attr(v, "gradient") <- p$g(x)
  attr(v, "hessian") <- p$h(x)
  v
}
for (r in 1:@REPS@) res <- nlm(fa, x0, gradtol = 1e-10, iterlim = 500, check.analyticals = FALSE)
nfev <- 0; ngrad <- 0; nhess <- 0
res <- nlm(fa, x0, gradtol = 1e-10, iterlim = 500, check.analyticals = FALSE)
cat(sprintf("COUNTS nfev=%d iter=%d rc=%d\n", nfev, res$iterations, res$code))
cat(sprintf("%.6e\n", p$f(res$estimate)))
