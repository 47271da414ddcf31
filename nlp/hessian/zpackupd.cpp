/*
 * Keeps packed triangular data current in place: znlppackrotupd moves a column of R and rotates
 * away the entries this leaves below the diagonal, and znlppackupd applies stored reflections to a
 * vector. For either direction of the shift the moved column is parked in the upper half of work,
 * which the sines take over piece by piece, so the order of reads and writes there matters.
 */
#include "nlp/hessian/zpackupd.h"

#include <algorithm>
#include <cmath>

#include "nlp/hessian/zrotation.h"
#include "nlp/support/zmisserr.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kSkipScale = 1.491668147e-154;

// Place of R(i, j), valid for i <= j: (1, 2) is at 3 + 1 = 4.
inline int64_t up(int64_t i, int64_t j) { return j * (j + 1) / 2 + i; }

inline void rotate(double c, double s, double* x, double* y) {
  const double a = *x, b = *y;
  *x = c * a + s * b;
  *y = c * b - s * a;
}

inline void givens(double* a, double* b, double* c, double* s) {
  double x = *a, y = *b, cc = 0.0, ss = 0.0;
  zgivens(&x, &y, &cc, &ss);
  *a = x;
  *b = y;
  *c = cc;
  *s = ss;
}

}  // namespace

void znlppackrotupd(int32_t mode, int32_t n, int32_t m, int32_t ldz, int32_t k, int32_t l, double* R, double* Z,
                    double* work) {
  if (l <= k || k < 0 || l >= n) {
    (void)zmisserr(12);
    return;
  }
  const int32_t d = l - k;
  double* c = work;
  double* sn = work + n;
  double* t = work + n;  // the sine part holds the moved column meanwhile
  if (mode == 1) {
    for (int32_t i = 0; i <= l; ++i) t[i] = R[up(l - i, l)];
    for (int32_t j = l - 1; j >= k; --j) {
      for (int32_t i = 0; i <= j; ++i) R[up(i, j + 1)] = R[up(i, j)];
      R[up(j + 1, j + 1)] = 0.0;
    }
    for (int32_t i = 0; i < k; ++i) R[up(i, k)] = t[l - i];
    double v = t[0];
    // The column is parked bottom up, so t[0] is R(l, l). Each rotation folds the value so far
    // into the element above it, and sn[i] overwrites t[i] after its last use.
    for (int32_t i = 0; i < d; ++i) {
      double a = t[i + 1], cc = 0.0, ss = 0.0;
      givens(&a, &v, &cc, &ss);
      c[i] = cc;
      sn[i] = ss;
      v = a;
    }
    R[up(k, k)] = v;
    // Column j has no rows below j, so rotations that reach lower are left out: with l = 3 and j =
    // 2 the first is ii = 1, on rows 1 and 2.
    for (int32_t j = k + 1; j < n; ++j)
      for (int32_t ii = std::max(0, l - j); ii < d; ++ii) {
        const int32_t i = l - 1 - ii;
        rotate(c[ii], sn[ii], &R[up(i, j)], &R[up(i + 1, j)]);
      }
    for (int32_t u = 0; u < m; ++u)
      for (int32_t ii = 0; ii < d; ++ii) {
        const int32_t i = l - 1 - ii;
        rotate(c[ii], sn[ii], &Z[static_cast<int64_t>(i) * ldz + u], &Z[static_cast<int64_t>(i + 1) * ldz + u]);
      }
    return;
  }
  for (int32_t i = 0; i <= k; ++i) t[d + i] = R[up(i, k)];
  for (int32_t j = k; j < l; ++j) {
    for (int32_t i = 0; i <= j; ++i) R[up(i, j)] = R[up(i, j + 1)];
    // Column j + 1 moves to place j, where its old diagonal element falls below the diagonal; it
    // waits in t until the loop below rotates it away.
    t[j - k] = R[up(j + 1, j + 1)];
  }
  for (int32_t i = 0; i <= k; ++i) R[up(i, l)] = t[d + i];
  for (int32_t i = k + 1; i <= l; ++i) R[up(i, l)] = 0.0;
  for (int32_t j = k; j < n; ++j) {
    if (j > k)
      for (int32_t i = k; i < std::min(j, l); ++i) rotate(c[i - k], sn[i - k], &R[up(i, j)], &R[up(i + 1, j)]);
    if (j < l) {
      double b = t[j - k], cc = 0.0, ss = 0.0;
      givens(&R[up(j, j)], &b, &cc, &ss);
      c[j - k] = cc;
      sn[j - k] = ss;
    }
  }
  for (int32_t u = 0; u < m; ++u)
    for (int32_t i = k; i < l; ++i)
      rotate(c[i - k], sn[i - k], &Z[static_cast<int64_t>(i) * ldz + u], &Z[static_cast<int64_t>(i + 1) * ldz + u]);
}

int32_t znlppackupd(int32_t mode, int32_t n, const double* A, double* v) {
  if (n < 2) return 0;
  int32_t skipped = 0;
  for (int32_t step = 1; step < n; ++step) {
    const int64_t j = mode == 0 ? n - step : step;
    const double* u = A + j * (j + 1) / 2;
    const double h = u[j];
    if (std::fabs(h) < kSkipScale) {
      ++skipped;
      continue;
    }
    const double tdot = zsafeddot2(u, v, static_cast<int32_t>(j));
    // The factor is -(u'v) / h^2; dividing by h twice avoids h * h, which would overflow for h =
    // 1e200.
    zsafedaxpy2(v, u, 1, static_cast<int32_t>(j), tdot / (-h) / h);
  }
  return skipped;
}
