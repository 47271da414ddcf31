// The probability library of the numerical modules: the standard normal
// distribution and its log tails, the regularized incomplete beta and gamma
// functions, the two-sided t probability, and the normal and chi-square
// quantiles.
//
// Every routine is a pure function: no state, no allocation, no messages.
// Failures come back as a status or a fixed sentinel result that the
// caller tests; output pointers are written as each routine states and
// never read.
#pragma once

#include <cstdint>

// The result of znormquant when its tail iteration fails, and the result
// of ztprob2 when the incomplete beta fails: the callers test for them.
inline constexpr double kNormQuantFailed = -37.51776241585513;
inline constexpr double kTProbFailed = -2.0;
// Below this argument znormcdf is exactly 0; znormquant(0) gives it.
inline constexpr double kNormCdfZeroBelow = -37.64030867301702;

// erf(y) for |y| <= 0.46875, Cody's first rational set (y P(y^2)/Q(y^2)).
double zerfsmall(double y);

// erfc(a) for a > 0.46875, Cody's second (a <= 4) and third sets; 0 where
// exp(-a^2) underflows and beyond 1003.7843389117924.
double zerfclarge(double a);

// a e^(a^2) erfc(a) for a > 4, Cody's third set: 1/sqrt(pi) - z P(z)/Q(z), z = 1/a^2.
double zerfcscaled(double a);

// Phi(x). Exactly 0.5 at 0 and exactly 0 below kNormCdfZeroBelow.
double znormcdf(double x);

// The Mills ratio (1 - Phi(x)) / phi(x) into *r. For x < 5 as
// Phi(-x) / phi(x) (below -10 just 1 / phi(x)); from 5 by the continued
// fraction, status 1 when it did not settle (*r holds the last value).
int32_t znormtail(double x, double* r);

// log Phi(x), log(1 - Phi(x)) and log phi(x). Status 1 when the Mills
// ratio fails (|x| >= 5), and then only *logDensity is written.
int32_t zlognormtail(double x, double* logLower, double* logUpper, double* logDensity);

// I_x(a, b) into *p and the beta density at x into *density. Status 1 when
// a or b exceeds 2147483647 (nothing written); -1 with *p = -1 and
// *density = 0 for x outside [0, 1], a <= 0, b <= 0, or a continued
// fraction that did not settle where no approximation applies.
int32_t zbetainc(double x, double a, double b, double* p, double* density);

// The cube-root normal approximation of I_x(a, b) that zbetainc falls
// back on for large a and b when its continued fraction does not settle.
double zbetanormapprox(double x, double a, double b);

// P(a, x), Q(a, x) and the Gamma(a) density at x. Status 1 with
// *lower = *upper = -2 and *density = 0 for a < 0, x < 0 or a series or
// continued fraction that did not settle.
int32_t zgammainc(double x, double a, double* lower, double* upper, double* density);

// log P(a, x) and log Q(a, x) on the log scale throughout, so that a tail
// beyond the double range keeps its logarithm. Status 1 for a <= 0, x < 0
// or a series or fraction that did not settle.
int32_t zgammalogtails(double x, double a, double* logLower, double* logUpper);

// log I_x(a, b) and log(1 - I_x(a, b)) the same way; status 1 for
// arguments outside the ranges of zbetainc or a fraction that did not settle.
int32_t zbetalogtails(double x, double a, double b, double* logLower, double* logUpper);

// P(|T| >= |t|) for Student's t with df degrees of freedom, given t^2;
// kTProbFailed when the incomplete beta fails (df <= 0 among others).
double ztprob2(double t2, int32_t df);

// z with Phi(z) = p, 0 <= p <= 1: kNormCdfZeroBelow at 0,
// 7.941345326170997 at 1, kNormQuantFailed when the tail iteration (p <
// 1e-16) fails. p = 0.5 gives -0.0.
double znormquant(double p);

// The p-quantile of the chi-square distribution with df degrees of freedom
// into *out, status 0; status 1 (*out untouched) for p < 0,
// p >= 0.9999999999999, df <= 0, df >= 1e14 or an iteration that fails.
int32_t zchi2quant(double p, double df, double* out);

// zchi2quant that also counts its evaluations of zgammainc into *evaluations.
int32_t zchi2quantcount(double p, double df, double* out, int32_t* evaluations);
