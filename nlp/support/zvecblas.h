// Checked level-1 calls and small vector kernels of the numerical modules.
//
// The checked calls (zsafeddot2, zsafedaxpy2, zsafedaxpy3) run the BLAS
// library with every exception masked and raise the first of overflow,
// division by zero and invalid that it set, restoring the caller's
// floating-point environment unchanged. Their short paths (n = 1, 2) and
// every other kernel here run under the caller's environment and leave
// their flags to the caller.
//
// A stride is a count of elements between successive vector elements:
// element k of a strided vector lies at k * inc from its first element, so
// a negative stride walks backwards from the pointer.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// sum x[i] y[i], i < n, unit strides; n <= 0 gives 0 and touches nothing.
double zsafeddot2(const double* x, const double* y, int32_t n);

// y[i] += a x[i*incx], i < n. n <= 0 or a == 0 does nothing (a NaN a does).
void zsafedaxpy2(double* y, const double* x, int32_t incx, int32_t n, double a);

// y[i*incy] += a x[i], i < n; as zsafedaxpy2 otherwise.
void zsafedaxpy3(double* y, int32_t incy, const double* x, int32_t n, double a);

// The Euclidean norm of x[k*incx], k < n, scaled by the largest magnitude
// so that no square overflows; negligible elements add nothing.
double znorm2(int32_t n, int32_t incx, const double* x);

// The largest |x[i]|, i < n, through the library's search; n < 1 gives 0.
double zmaxabs(const double* x, int32_t n);

// The largest |x[k*inc]|, k < n; n < 1 gives 0 and reads nothing.
double zmaxabsstride(const double* x, int32_t inc, int32_t n);

// sum x[k*incx] y[k], k < n, in order; n <= 0 gives 0.
double zdotstride(const double* x, int64_t incx, const double* y, int64_t n);

// Row k of a packed symmetric matrix (lower triangle row by row; a points
// to element (k, 0)) times x[0..n-1]: the row's own elements up to column
// min(k, n-1), then column k below the diagonal. n < 1 gives 0.
double zdotchk(const double* a, int64_t k, const double* x, int64_t n);

// z[i] = x[i] a + y[i], i < n; a == 0 copies y. z may be y.
void zaxpycopy(double* z, const double* y, const double* x, int32_t n, double a);

// out[k] += x[k] a, k < n, two elements per instruction: each element gets
// the same rounded product and sum as in the plain loop. out and x must
// not overlap.
inline void zaddscaled(double* out, const double* x, double a, int64_t n) {
  const __m128d av = _mm_set1_pd(a);
  int64_t k = 0;
  for (; k + 2 <= n; k += 2) _mm_storeu_pd(out + k, _mm_add_pd(_mm_loadu_pd(out + k), _mm_mul_pd(_mm_loadu_pd(x + k), av)));
  for (; k < n; ++k) out[k] += x[k] * a;
}
