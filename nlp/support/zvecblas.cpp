#include "nlp/support/zvecblas.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "host/hostblock.h"
#include "support/numeric/zmaskedcall.h"

extern "C" {
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
int idamax_(const int* n, const double* x, const int* incx);
}

namespace {

// The library's first element of a strided chunk: it walks a negative
// stride from the far end, ours from the pointer.
inline const double* libBase(const double* v, int32_t inc, int32_t len) {
  return inc >= 0 ? v : v + static_cast<int64_t>(len - 1) * inc;
}

// y[i*incy] += a x[i*incx] through the library, chunk by chunk.
void maskedAxpy(double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double a) {
  MaskedCall call;
  for (int32_t first = 0; first < n; first += kBlasChunk) {
    int len = n - first < kBlasChunk ? n - first : kBlasChunk;
    const double* xs = x + static_cast<int64_t>(first) * incx;
    double* ys = y + static_cast<int64_t>(first) * incy;
    int ix = incx;
    int iy = incy;
    daxpy_(&len, &a, libBase(xs, incx, len), &ix, const_cast<double*>(libBase(ys, incy, len)), &iy);
  }
  zraiseif(call.finish());
}

// The processor-capability bit of the host's option word that selects the
// wider grouping of the packed row products.
constexpr uint32_t kWideBit = 0x20;

}  // namespace

double zsafeddot2(const double* x, const double* y, int32_t n) {
  if (n <= 0) return 0.0;
  const int one = 1;
  double sum = 0.0;
  MaskedCall call;
  for (int32_t first = 0; first < n; first += kBlasChunk) {
    int len = n - first < kBlasChunk ? n - first : kBlasChunk;
    double part = ddot_(&len, x + first, &one, y + first, &one);
    sum = first == 0 ? part : sum + part;
  }
  zraiseif(call.finish());
  return sum;
}

void zsafedaxpy2(double* y, const double* x, int32_t incx, int32_t n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (n <= 2) {
    y[0] += x[0] * a;
    if (n == 2) y[1] += x[incx] * a;
    return;
  }
  maskedAxpy(y, 1, x, incx, n, a);
}

void zsafedaxpy3(double* y, int32_t incy, const double* x, int32_t n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (n <= 2) {
    y[0] += x[0] * a;
    if (n == 2) y[incy] += x[1] * a;
    return;
  }
  maskedAxpy(y, incy, x, 1, n, a);
}

double zmaxabs(const double* x, int32_t n) {
  if (n < 1) return 0.0;
  const int one = 1;
  double best = 0.0;
  for (int32_t first = 0; first < n; first += kBlasChunk) {
    int len = n - first < kBlasChunk ? n - first : kBlasChunk;
    int k = idamax_(&len, x + first, &one);
    double v = k >= 1 ? std::fabs(x[first + k - 1]) : 0.0;
    if (first == 0 || v > best) best = v;
  }
  return best;
}

double zmaxabsstride(const double* x, int32_t inc, int32_t n) {
  if (n < 1) return 0.0;
  double m = std::fabs(x[0]);
  for (int32_t k = 1; k < n; ++k) {
    double v = std::fabs(x[static_cast<int64_t>(k) * inc]);
    if (v > m) m = v;
  }
  return m;
}

double znorm2(int32_t n, int32_t incx, const double* x) {
  double m = incx == 1 ? zmaxabs(x, n) : zmaxabsstride(x, incx, n);
  if (m == 0.0) return 0.0;
  const double t = m > 1.0 ? std::sqrt(m) : m;
  // Two interleaved partial sums.
  double s[2] = {0.0, 0.0};
  int32_t k = 0;
  if (incx == 1 && std::isfinite(m)) {
    // Two places per instruction: lane 0 holds the sum of the even places
    // and lane 1 that of the odd ones, each added in order; a place that
    // is skipped adds 0.0, which leaves a sum of squares as it is. With m
    // finite the quotients of the skipped places raise nothing either.
    const __m128d tv = _mm_set1_pd(t), mv = _mm_set1_pd(m), one = _mm_set1_pd(1.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d acc = _mm_setzero_pd();
    for (; k + 2 <= n; k += 2) {
      const __m128d v = _mm_loadu_pd(x + k);
      const __m128d keep = _mm_cmpneq_pd(_mm_add_pd(_mm_andnot_pd(sign, v), tv), tv);
      const __m128d q = _mm_div_pd(v, mv);
      const __m128d use = _mm_and_pd(keep, _mm_cmpneq_pd(_mm_add_pd(one, q), one));
      acc = _mm_add_pd(acc, _mm_and_pd(use, _mm_mul_pd(q, q)));
    }
    _mm_storeu_pd(s, acc);
  }
  for (; k < n; ++k) {
    double v = x[static_cast<int64_t>(k) * incx];
    if (std::fabs(v) + t == t) continue;
    double q = v / m;
    if (1.0 + q != 1.0) s[k & 1] += q * q;
  }
  return m * std::sqrt(s[0] + s[1]);
}

double zdotstride(const double* x, int64_t incx, const double* y, int64_t n) {
  double sum = 0.0;
  for (int64_t k = 0; k < n; ++k) sum += x[k * incx] * y[k];
  return sum;
}

double zdotchk(const double* a, int64_t k, const double* x, int64_t n) {
  if (n < 1) return 0.0;
  const int64_t m = k < n - 1 ? k : n - 1;
  double sum = a[0] * x[0];
  int64_t j = 1;
  if ((zhostoptword & kWideBit) != 0) {
    for (; j + 3 <= m; j += 4) sum += (a[j] * x[j] + a[j + 1] * x[j + 1]) + (a[j + 2] * x[j + 2] + a[j + 3] * x[j + 3]);
  }
  for (; j + 1 <= m; j += 2) sum += a[j] * x[j] + a[j + 1] * x[j + 1];
  for (; j <= m; ++j) sum += a[j] * x[j];
  // Column k below the diagonal: element (j, k) lies j places after (j-1, k).
  int64_t pos = k;
  for (j = m + 1; j < n; ++j) {
    pos += j;
    sum += a[pos] * x[j];
  }
  return sum;
}

void zaxpycopy(double* z, const double* y, const double* x, int32_t n, double a) {
  if (n <= 0) return;
  if (a == 0.0) {
    if (z != y) std::memmove(z, y, static_cast<size_t>(n) * sizeof(double));
    return;
  }
  for (int32_t i = 0; i < n; ++i) z[i] = x[i] * a + y[i];
}
