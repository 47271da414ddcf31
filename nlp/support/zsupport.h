// Small routines of the numerical modules: the variance divisor of a
// VARDEF code, the larger of two integers, the internal-error report, the
// arc cosine with its domain error, and the missing value after a forced
// overflow.
#pragma once

#include <cstdint>

#include "host/hkarg.h"

// b when a < b, else a.
inline int32_t zimax(int32_t a, int32_t b) { return a < b ? b : a; }

// The divisor of a variance by the VARDEF code (its second character
// decides: DF n - k, N n, WEIGHT and WGT w, WDF w - k); never negative.
// Another code writes the internal-error report and gives n - k.
double zvardivisor(const char* vardef, double n, double k, double w);

// The internal-error report: a banner line, then the formatted message on
// the log; a message that starts with %1z, %2z or %3z is written with that
// line kind (error, warning, note) and without the prefix. The host's
// status of the last write (0 written).
int32_t zhkjv(const char* format, const HkArg* args, int32_t nargs);
template <typename... A>
inline int32_t zhkj(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return zhkjv(format, static_cast<const HkArg*>(pack.v), pack.count);
}

// The arc cosine by the rational approximation of asin and acos in
// (0, 1]; |x| > 1 raises the invalid-operation exception through the host
// and gives 0.
double zacos(double x);

// The missing value '.', after raising the floating-point overflow that
// the computation of the largest power would trap.
// Named apart from the plain missing value of support/numeric/zmissing.h, which
// other code of the same programs inlines.
double zmissvalraise();
