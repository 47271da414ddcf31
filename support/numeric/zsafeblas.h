// Level-1 vector kernels that are safe under the floating-point protocol.
//
// zsafedaxpy (and zaxpy3 in place) and zsafeddot call the BLAS library with
// every exception masked and its sticky flags clear, then restore the
// caller's floating-point environment unchanged and raise, through
// hkRaiseException, the first of overflow, division by zero and invalid
// that the call set. The library runs on the calling thread only: flags set
// in its worker threads would never reach ours. If the raise returns, the
// results stand as the masked call left them.
//
// The short direct paths and the plain loops run under the caller's
// environment, so their flags are left for the caller's own check.
#pragma once

#include <cstdint>

// y[i] += a * x[i] for i < n. n <= 0, or a zero of either sign, does
// nothing (even when x holds infinities); a NaN a proceeds. n = 1 and 2 are
// computed directly; longer vectors go through the library.
void zsafedaxpy(double* y, const double* x, int32_t n, double a);

// z[i] = y[i] + a * x[i] for i < n; n <= 0 does nothing. With z == y it is
// zsafedaxpy(y, x, n, a); otherwise a == 0 copies y and any other a runs a
// plain loop.
void zaxpy3(double* z, const double* y, const double* x, int32_t n, double a);

// The dot product of n elements of x and y with the library's increments
// (a negative increment walks the vector from its far end). n <= 0 gives 0
// and touches nothing.
double zsafeddot(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n);

// dst[i] = a * src[i] for i < n; dst may be src. n <= 0 does nothing.
void zscalecopy(double* dst, const double* src, int32_t n, double a);

// The sum of x[i] * y[i] for i < n in a fixed order, reproducible bit for
// bit: the products in pairs (x0 y0 + x1 y1), (x2 y2 + x3 y3), ..., each
// pair sum added to the running sum from the left, an odd last product
// added alone. n <= 0 gives 0.
double zdotkernel(const double* x, const double* y, int64_t n);
