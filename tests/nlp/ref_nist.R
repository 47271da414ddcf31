# Checks behind tests/lang/nlp/nlphqn/nist.qor: Thurber's data as typed
# there reproduce NIST's certified values, and the point where the
# least-squares line search ends from the first start is a local minimum
# (the Levenberg-Marquardt code started there stays). Also prints what R's
# nls and minpack.lm::nlsLM reach from the first starts of the four
# problems. Run: Rscript ref_nist.R (needs r-cran-minpack.lm).
library(minpack.lm)

thurber <- list(
  y = c(80.574, 84.248, 87.264, 87.195, 89.076, 89.608, 89.868, 90.101, 92.405, 95.854, 100.696, 101.060,
        401.672, 390.724, 567.534, 635.316, 733.054, 759.087, 894.206, 990.785, 1090.109, 1080.914, 1122.643,
        1178.351, 1260.531, 1273.514, 1288.339, 1327.543, 1353.863, 1414.509, 1425.208, 1421.384, 1442.962,
        1464.350, 1468.705, 1447.894, 1457.628),
  x = c(-3.067, -2.981, -2.921, -2.912, -2.840, -2.797, -2.702, -2.699, -2.633, -2.481, -2.363, -2.322,
        -1.501, -1.460, -1.274, -1.212, -1.100, -1.046, -0.915, -0.714, -0.566, -0.545, -0.400, -0.309,
        -0.109, -0.103, 0.010, 0.119, 0.377, 0.790, 0.963, 1.006, 1.115, 1.572, 1.841, 2.047, 2.200))
problems <- list(
  misra1a = list(
    data = data.frame(x = c(77.6, 114.9, 141.1, 190.8, 239.9, 289.0, 332.8, 378.4, 434.8, 477.3, 536.8, 593.1,
                            689.1, 760.0),
                      y = c(10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02, 44.82, 50.76, 55.05, 61.01, 66.40,
                            75.47, 81.78)),
    model = y ~ b1 * (1 - exp(-b2 * x)), start = list(b1 = 500, b2 = 1e-4),
    cert = c(2.3894212918E+02, 5.5015643181E-04), rss = 1.2455138894E-01),
  thurber = list(
    data = data.frame(x = thurber$x, y = thurber$y),
    model = y ~ (b1 + b2 * x + b3 * x^2 + b4 * x^3) / (1 + b5 * x + b6 * x^2 + b7 * x^3),
    start = list(b1 = 1000, b2 = 1000, b3 = 400, b4 = 40, b5 = 0.7, b6 = 0.3, b7 = 0.03),
    cert = c(1.2881396800E+03, 1.4910792535E+03, 5.8323836877E+02, 7.5416644291E+01, 9.6629502864E-01,
             3.9797285797E-01, 4.9727297349E-02), rss = 5.6427082397E+03),
  mgh09 = list(
    data = data.frame(x = c(4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625),
                      y = c(0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342, 0.0323, 0.0235,
                            0.0246)),
    model = y ~ b1 * (x^2 + x * b2) / (x^2 + x * b3 + b4), start = list(b1 = 25, b2 = 39, b3 = 41.5, b4 = 39),
    cert = c(1.9280693458E-01, 1.9128232873E-01, 1.2305650693E-01, 1.3606233068E-01), rss = 3.0750560385E-04),
  boxbod = list(
    data = data.frame(x = c(1, 2, 3, 5, 7, 10), y = c(109, 149, 149, 191, 213, 224)),
    model = y ~ b1 * (1 - exp(-b2 * x)), start = list(b1 = 1, b2 = 1),
    cert = c(2.1380940889E+02, 5.4723748542E-01), rss = 1.1680088766E+03))

ctl <- nls.lm.control(ftol = 1e-15, ptol = 1e-15, maxiter = 1000)
th <- problems$thurber
fit <- nlsLM(th$model, data = th$data, start = as.list(setNames(c(1300, 1500, 500, 75, 1, 0.4, 0.05),
                                                                names(th$start))), control = ctl)
cat(sprintf("thurber data: largest relative error to the certified values %.2e, RSS %.10e (certified %.10e)\n",
            max(abs(coef(fit) - th$cert) / abs(th$cert)), sum(resid(fit)^2), th$rss))
local <- list(b1 = 1289.2687539, b2 = 1717.8816748, b3 = 747.2235052, b4 = 108.12052498, b5 = 1.1205361166,
              b6 = 0.4772366097, b7 = 0.0938168036)
fit <- nlsLM(th$model, data = th$data, start = local, control = ctl)
cat(sprintf("thurber from the local minimum: RSS %.6f, largest relative move %.2e\n", sum(resid(fit)^2),
            max(abs(coef(fit) - unlist(local)) / abs(unlist(local)))))

for (name in names(problems)) {
  p <- problems[[name]]
  for (how in c("nls", "nlsLM")) {
    fit <- try(if (how == "nls") nls(p$model, data = p$data, start = p$start, control = nls.control(maxiter = 1000))
               else nlsLM(p$model, data = p$data, start = p$start, control = ctl), silent = TRUE)
    if (inherits(fit, "try-error")) {
      cat(sprintf("%-8s %-6s fails: %s", name, how, fit))
    } else {
      cat(sprintf("%-8s %-6s RSS %.10e  largest relative error %.2e\n", name, how, sum(resid(fit)^2),
                  max(abs(coef(fit) - p$cert) / abs(p$cert))))
    }
  }
}
