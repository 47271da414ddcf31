// The log-gamma family: log gamma, its Stirling correction, log(1 + x),
// log beta, log binomial coefficients and the log multivariate gamma.
//
// Bad arguments are signalled by values (-99 from zlgamma, 99 from
// zlogbeta) or by a return of 1 (zlogchoose, zlmvgamma).
#pragma once

#include <cstdint>

// ln Gamma(x) for x > 0. Arguments up to the smallest normal double
// (x <= 2.225073858507202e-308, including every x <= 0) give -99. Within
// 1.1e-16 of 1 or 2 the result is exactly 0.
double zlgamma(double x);

// The Stirling correction ln Gamma(x) - ((x - 0.5) ln x - x + ln sqrt(2 pi)),
// by its asymptotic series; meant for x >= 15.
double zstirling(double x);

// ln(1 + x), accurate for small |x|.
double zlog1p(double x);

// ln B(a, b); 99 when a or b is not positive.
double zlogbeta(double a, double b);

// ln C(n, k) into *out and 0; 1 (out untouched) when n < 0, k < 0 or k > n.
int32_t zlogchoose(int32_t n, int32_t k, double* out);

// ln Gamma_p(x), the log multivariate gamma function, into *out and 0;
// 1 with the missing value "." in *out when x - (p - 1)/2 <= 0, p < 1, or
// a log-gamma term fails.
int32_t zlmvgamma(double x, int32_t p, double* out);
