// The language's own pow and exp, and exponent-field frexp and ldexp.
//
// Overflow and domain errors are raised through hkRaiseException (codes
// HK_EXC_FLT_OVERFLOW and HK_EXC_DOMAIN). Floating point runs masked: where
// an operation would trap, the routine watches the overflow flag around it
// and raises; the caller's overflow flag is left as it was. When the raise
// returns (no handler, or the handler continues) each routine returns the
// value stated below.
#pragma once

#include <cmath>
#include <cstdint>

#include "support/zconvert.h"

// e to the x. x > 709.78271289339 raises overflow (+infinity when execution
// continues); x < -708.3964185 gives 0; |x| < 2.710505e-20 gives 1; a NaN
// comes back unchanged.
double zexp(double x);

// The reduction of zexp for a finite x with 2.710505e-20 <= |x| <= 709.78:
// x = n ln 2 + r with |r| <= ln 2 / 2 (ln 2 in two parts, the head with few
// bits so that n times it is exact), and the rational approximation
// e^r / 2 = 0.5 + P / (Q - P) in s = r^2. e^x is the result times 2^(n + 1).
inline double zexpreduce(double x, int32_t* n) {
  constexpr double kLog2e = 1.4426950408889634;
  constexpr double kLn2Head = 0.693359375;
  constexpr double kLn2Tail = -2.1219444005469058277e-4;
  int32_t k = zdtoi32sat(std::fabs(x) * kLog2e + 0.5);  // |x| < 710: always in range
  k = x < 0.0 ? -k : k;
  double dn = static_cast<double>(k);
  double r = (x - dn * kLn2Head) - dn * kLn2Tail;
  double s = r * r;
  double p = r * ((1.6520330026827912e-5 * s + 0.006943600015117929) * s + 0.25);
  double q = (0.0004958628849054413 * s + 0.05555386669690012) * s + 0.5;
  *n = k;
  return 0.5 + p / (q - p);
}

// x to the y. zpow(0, y) is 1 for y = 0 and 0 for any other y. A negative x
// with a non-integer y raises the domain error; a result beyond the double
// range raises overflow. Either returns the largest double when execution
// continues.
double zpow(double x, double y);

// x to the y with an error code instead of an exception: *err 0 success,
// 1 overflow, 2 negative x with a non-integer y, 3 zero x with y <= 0. The
// error results are the ordinary missing value.
double zpowerr(double x, double y, int32_t* err);

// The fraction of x in [0.5, 1) with its sign, and *e the exponent, read
// from the exponent field: x = fraction * 2^e. A zero gives itself and e = 0.
// Denormals, infinities and NaNs get no special treatment.
double zfrexp(double x, int32_t* e);

// x times 2^n by adding n to the exponent field. A zero, an infinity or a
// NaN comes back unchanged; a field of 2047 or more raises overflow and
// gives infinity of x's sign; a negative field gives +0.
double zldexp(double x, int32_t n);
