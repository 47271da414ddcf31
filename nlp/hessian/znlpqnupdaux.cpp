/*
 * Changes a packed L D L' factor by a rank-one term in one forward sweep over the columns. The
 * sweep carries a scalar tbar that starts at 1 / sigma, and the ratio of successive values
 * rescales each pivot. A downdate first solves for w and, where the matrix would become singular
 * or indefinite, fills w with values computed backwards from a prescribed end. The sign of r
 * decides how rank changes are treated, so callers must pass it on with care.
 */
#include "nlp/hessian/znlpqnupdaux.h"

#include <cstdlib>

namespace {

inline int64_t diagPos(int64_t i) { return i * (i + 1) / 2 + i; }
inline int64_t pos(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

}  // namespace

int32_t znlpqnupdaux(int32_t n, int32_t r, double eps, double sigma, double* F, double* z, double* w) {
  const int32_t rank = std::abs(r);
  if (n <= 0 || sigma == 0.0) return rank;
  if (n == 1) {
    // A single element is changed directly, and the incoming rank is returned even if the element
    // becomes zero.
    F[0] += (sigma * z[0]) * z[0];
    return rank;
  }
  bool mm = false;
  double tbar = 1.0 / sigma;
  if (sigma < 0.0) {
    // w solves L w = z over the present pivots; t = 1/sigma + w' D^-1 w.
    double t = 1.0 / sigma;
    for (int32_t i = 0; i < n; ++i) {
      const double d = F[diagPos(i)];
      if (d > 0.0) {
        double v = z[i];
        for (int32_t k = 0; k < i; ++k) v -= F[pos(i, k)] * w[k];
        w[i] = v;
        t += v * v / d;
      } else {
        w[i] = 0.0;
      }
    }
    bool backward = true;
    double tEnd = 0.0;
    if (r <= 0) {
      tEnd = 0.0;
      // A downdate with changeable rank loses one: r = -3 becomes 2, which is returned at the end.
      r = -r - 1;
    } else if (t <= 0.0) {
      backward = false;  // stays positive definite
    } else {
      tEnd = eps / sigma;
      if (eps == 0.0) r -= 1;
    }
    if (backward) {
      mm = true;
      // Runs the recurrence from its end so that the last value is exact. For unit L and D, z =
      // (0.6, 0.8) and sigma = -1, w becomes (-0.64, 0) and tbar -1; the sweep then gives the
      // pivots 0.64 and 0.
      t = tEnd;
      for (int32_t j = n - 1; j >= 0; --j) {
        const double u = w[j];
        w[j] = t;
        const double d = F[diagPos(j)];
        if (d != 0.0) t -= u * u / d;
      }
      tbar = t;
    }
  }

  for (int32_t i = 0; i < n; ++i) {
    const double v = z[i];
    const int64_t di = diagPos(i);
    const double d = F[di];
    if (d <= 0.0) {
      if (r <= 0 && sigma >= 0.0 && v != 0.0) {
        // An absent pivot that the update brings back.
        F[di] = v * (v / tbar);
        for (int32_t j = i + 1; j < n; ++j) F[pos(j, i)] = z[j] / v;
        return 1 - r;
      }
      continue;
    }
    const double a = v / d;
    const double ti = mm ? w[i] : tbar + v * a;
    const double rho = ti / tbar;
    F[di] = rho * d;
    // Leaving at rho = 0 also avoids the division by ti below, which is then zero.
    if (rho == 0.0 || i == n - 1) return std::abs(r);
    const double b = a / ti;
    // Both branches give the same L in exact arithmetic, because 1 - b v equals tbar / ti. For d =
    // 1, v = 2 and tbar = 1, ti is 5 and rho 5, so this one is used. It must save the old entry,
    // since z is updated after F here and before F in the other branch.
    if (rho > 4.0) {
      const double g = tbar / ti;
      for (int32_t j = i + 1; j < n; ++j) {
        const int64_t p = pos(j, i);
        const double y = F[p];
        F[p] = b * z[j] + g * y;
        z[j] -= v * y;
      }
    } else {
      for (int32_t j = i + 1; j < n; ++j) {
        const int64_t p = pos(j, i);
        z[j] -= v * F[p];
        F[p] += b * z[j];
      }
    }
    tbar = ti;
  }
  return std::abs(r);
}
