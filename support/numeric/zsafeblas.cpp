/*
 * Runs vector updates and dot products through the library in chunks of at most kBlasChunk
 * elements, with one MaskedCall around the whole loop. Exception flags therefore accumulate over
 * the chunks, and finish() restores the caller's environment before zraiseif reports them. Short
 * updates and the plain loops bypass the library.
 */
#include "support/numeric/zsafeblas.h"

#include <xmmintrin.h>

#include <cfenv>
#include <cstdint>

#include "host/hkfpe.h"
#include "support/numeric/zmaskedcall.h"

extern "C" {
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y,
            const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
}

namespace {

// Start of the chunk [first, first + len) of a vector of n elements walked
// with increment inc.
inline const double* chunkBase(const double* v, int32_t inc, int32_t n, int32_t first,
                               int32_t len) {
  if (inc >= 0) return v + static_cast<int64_t>(first) * inc;
  // With a negative increment the library starts at the far end of the block it is given, so
  // chunks are taken from the back: for n = 10000 and inc = -1 the first starts at v + 1808, the
  // second at v.
  return v + static_cast<int64_t>(n - first - len) * -static_cast<int64_t>(inc);
}

}  // namespace

void zsafedaxpy(double* y, const double* x, int32_t n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (n == 1) {
    y[0] += a * x[0];
    return;
  }
  if (n == 2) {
    y[0] += a * x[0];
    y[1] += a * x[1];
    return;
  }
  const int one = 1;
  MaskedCall call;
  for (int32_t first = 0; first < n; first += kBlasChunk) {
    int len = n - first < kBlasChunk ? n - first : kBlasChunk;
    daxpy_(&len, &a, x + first, &one, y + first, &one);
  }
  zraiseif(call.finish());
}

void zaxpy3(double* z, const double* y, const double* x, int32_t n, double a) {
  if (n <= 0) return;
  if (z == y) {
    zsafedaxpy(z, x, n, a);
    return;
  }
  if (a == 0.0) {
    for (int32_t i = 0; i < n; ++i) z[i] = y[i];
    return;
  }
  for (int32_t i = 0; i < n; ++i) z[i] = y[i] + a * x[i];
}

double zsafeddot(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n) {
  if (n <= 0) return 0.0;
  double sum = 0.0;
  MaskedCall call;
  for (int32_t first = 0; first < n; first += kBlasChunk) {
    int len = n - first < kBlasChunk ? n - first : kBlasChunk;
    int ix = incx;
    int iy = incy;
    double part = ddot_(&len, chunkBase(x, incx, n, first, len), &ix,
                        chunkBase(y, incy, n, first, len), &iy);
    // The first part is assigned, not added to 0.0, so a single chunk returns the library's value
    // unchanged, even -0.
    sum = first == 0 ? part : sum + part;
  }
  zraiseif(call.finish());
  return sum;
}

void zscalecopy(double* dst, const double* src, int32_t n, double a) {
  for (int32_t i = 0; i < n; ++i) dst[i] = a * src[i];
}

double zdotkernel(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  int64_t i = 0;
  // Each pair is summed before it joins s; two separate additions to s could round differently.
  for (; i + 1 < n; i += 2) s += x[i] * y[i] + x[i + 1] * y[i + 1];
  if (i < n) s += x[i] * y[i];
  return s;
}
