/*
 * Solves small dense problems on arrays supplied by the caller. znlpsmallchol and znlpbidiagsolve
 * belong together: the second reads the l and m that the first completes when it returns 0. The
 * packed triangles put (i, j), i <= j, at j(j + 1)/2 + i, which serves an upper triangle by
 * columns and a lower one by rows alike. Permutations pass through checkedMap, which checks the
 * entries before zspapplymap moves anything.
 */
#include "nlp/hessian/zsmallkern.h"

#include <algorithm>
#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/hessian/zspkernels.h"

namespace {

constexpr double kMu = 2.2250738585072014e-308;

void checkedMap(int32_t n, int32_t* perm, double* x, bool scatter) {
  if (n < 2) return;
  for (int32_t i = 0; i < n; ++i)
    if (perm[i] < 0 || perm[i] >= n) znlpabort(HK_END_INTERNAL);
  zspapplymap(n, perm, x, scatter);
}

}  // namespace

int32_t znlpsmallchol(int32_t n, double tol, const double* d, const double* e, double* l, double* m) {
  if (n < 1) return 0;
  double big = std::fabs(d[0]);
  for (int32_t i = 1; i < n; ++i) big = std::max({big, std::fabs(d[i]), std::fabs(e[i])});
  double t = tol * std::max(1.0, big);
  // With tol = 0 the limit would be 0; this floor keeps accepted pivots clear of the subnormal
  // range.
  if (t < kMu) t = 2.2250738585072014e-306;
  if (d[0] <= t) return 1;
  l[0] = std::sqrt(d[0]);
  m[0] = 0.0;
  for (int32_t i = 1; i < n; ++i) {
    // For d = (4, 5) and e[1] = 2: l[0] = 2, m[1] = 1, s = 4 and l[1] = 2.
    m[i] = e[i] / l[i - 1];
    const double s = d[i] - m[i] * m[i];
    if (s <= t) return i + 1;
    l[i] = std::sqrt(s);
  }
  return 0;
}

int32_t znlpbidiagsolve(int32_t n, const double* l, const double* m, const double* b, double* x) {
  for (int32_t i = 0; i < n; ++i) {
    // A return of 1 leaves the components before i already overwritten. The backward pass divides
    // by the same elements and needs no check of its own.
    if (std::fabs(l[i]) < kMu) return 1;
    x[i] = (i == 0 ? b[0] : b[i] - m[i] * x[i - 1]) / l[i];
  }
  for (int32_t i = n - 1; i >= 0; --i) x[i] = (i == n - 1 ? x[i] : x[i] - m[i + 1] * x[i + 1]) / l[i];
  return 0;
}

void znlpidxmark(int32_t direction, int32_t n, int32_t* perm, double* x) {
  checkedMap(n, perm, x, direction != 0);
}

void znlpnullvec(int32_t ignored, int32_t flag, int32_t n, int32_t k, int32_t* perm, const double* R, double* out) {
  (void)ignored;
  for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
  if (k < 1 || k > n) return;
  out[k - 1] = 1.0;
  if (flag == 0 && k >= 2) {
    for (int64_t i = k - 2; i >= 0; --i) {
      double s = 0.0;
      for (int64_t j = i + 1; j <= k - 1; ++j) s += R[j * (j + 1) / 2 + i] * out[j];
      // R(i, i) is at i(i + 1)/2 + i = i(i + 3)/2, for i = 2 at 5.
      out[i] = s / R[i * (i + 3) / 2];
    }
  }
  checkedMap(n, perm, out, true);
}

double znlptrrcond(int32_t job, int32_t n, const double* T, double* z) {
  if (n < 1) return 0.0;
  const bool lower = job == 0;
  // T(i, j) within the triangle: the same packed place for both forms.
  const auto t = [&](int64_t i, int64_t j) {
    const int64_t hi = i > j ? i : j, lo = i > j ? j : i;
    return T[hi * (hi + 1) / 2 + lo];
  };
  const auto scale = [&](double s) {
    for (int32_t j = 0; j < n; ++j) z[j] *= s;
  };
  const auto asum = [&]() {
    double s = 0.0;
    for (int32_t j = 0; j < n; ++j) s += std::fabs(z[j]);
    return s;
  };
  // Solve T' y = e, the signs of e chosen to make y large.
  double ek = 1.0;
  for (int32_t j = 0; j < n; ++j) z[j] = 0.0;
  for (int32_t kk = 0; kk < n; ++kk) {
    // T' has the opposite shape to T, so this solve starts at the last row for a lower triangle
    // and at the first for an upper one.
    const int32_t k = lower ? n - 1 - kk : kk;
    const double tkk = t(k, k);
    if (z[k] != 0.0) ek = std::copysign(ek, -z[k]);
    // Scaling down beforehand keeps the new component at or below 1 in size, so the solve cannot
    // overflow on a tiny diagonal.
    if (std::fabs(ek - z[k]) > std::fabs(tkk)) {
      const double s = std::fabs(tkk) / std::fabs(ek - z[k]);
      scale(s);
      ek *= s;
    }
    double wk = ek - z[k], wkm = -ek - z[k];
    double s = std::fabs(wk), sm = std::fabs(wkm);
    if (tkk != 0.0) {
      wk /= tkk;
      wkm /= tkk;
    } else {
      wk = 1.0;
      wkm = 1.0;
    }
    if (kk != n - 1) {
      const int32_t j1 = lower ? 0 : k + 1, j2 = lower ? k - 1 : n - 1;
      for (int32_t j = j1; j <= j2; ++j) {
        sm += std::fabs(z[j] + wkm * t(k, j));
        z[j] += wk * t(k, j);
        s += std::fabs(z[j]);
      }
      // Both signs of the right-hand side were tried; if the other one makes the remaining sums
      // larger, z is corrected by the difference.
      if (s < sm) {
        const double w = wkm - wk;
        wk = wkm;
        for (int32_t j = j1; j <= j2; ++j) z[j] += w * t(k, j);
      }
    }
    z[k] = wk;
  }
  scale(1.0 / asum());
  double ynorm = 1.0;
  // Solve T z = y.
  for (int32_t kk = 0; kk < n; ++kk) {
    const int32_t k = lower ? kk : n - 1 - kk;
    const double tkk = t(k, k);
    if (std::fabs(z[k]) > std::fabs(tkk)) {
      const double s = std::fabs(tkk) / std::fabs(z[k]);
      scale(s);
      ynorm *= s;
    }
    z[k] = tkk != 0.0 ? z[k] / tkk : 1.0;
    if (kk < n - 1) {
      const double w = -z[k];
      if (lower) {
        for (int32_t i = k + 1; i < n; ++i) z[i] += w * t(i, k);
      } else {
        for (int32_t i = 0; i < k; ++i) z[i] += w * t(i, k);
      }
    }
  }
  const double s = 1.0 / asum();
  scale(s);
  // ynorm is what the scalings left of y's norm 1, so this is ||y|| / ||z||. For the 1 x 1 matrix
  // (2), z is 0.5 and the result 2; for (0) ynorm and the result become 0.
  return s * ynorm;
}
