// The fits of FAST-LTS: least squares of a few rows, the one-dimensional
// LTS location with its ties, and the small selection and draw routines.
#include <bit>
#include <cmath>
#include <cstring>

#include "nlp/support/zsymind.h"
#include "robust/common/robdraw.h"
#include "robust/regression/robfastlts.h"
#include "robust/common/robwinsum.h"
#include "support/numeric/zrandom.h"

int32_t zrobnotfinite(double v) { return ((std::bit_cast<uint64_t>(v) >> 52) & 0x7FF) == 0x7FF ? 1 : 0; }

// Needs 0 <= k < n and reorders a. For a = 5, 1, 4 and k = 1 the passes give 1, 5, 4 and then 1,
// 4, 5; the result is 4 and ix ends as 1, 2, 0.
double zrobkthsmallix(int32_t k, int32_t n, double* a, int32_t* ix) {
  for (int32_t i = 0; i < n; ++i) ix[i] = i;
  int32_t l = 0, r = n - 1;
  while (l < r) {
    const double x = a[k];
    int32_t i = l, j = r;
    do {
      while (a[i] < x) ++i;
      while (x < a[j]) --j;
      // Equal values are swapped too, so both indices move on and the scan cannot stall on ties.
      if (i <= j) {
        const double t = a[i];
        a[i] = a[j];
        a[j] = t;
        const int32_t u = ix[i];
        ix[i] = ix[j];
        ix[j] = u;
        ++i;
        --j;
      }
    } while (i <= j);
    // Positions up to j now hold values no larger than x, and those from i on none smaller. Only
    // the side holding k is kept; when k lies between j and i, both bounds cross and the loop
    // ends.
    if (j < k) l = i;
    if (k < i) r = j;
  }
  return a[k];
}

int32_t zrobdrawuni(int32_t k, int32_t n, int32_t* seed, int32_t* out) {
  // Returns before the seed is read or changed.
  if (k < 1) return 0;
  uint32_t sd = zrobusableseed(*seed);
  auto draw = [&] {
    const double u = std::floor(zranuni(&sd) * n);
    // Holds the index at n - 1 should the product round up to n.
    return u < n - 1 ? static_cast<int32_t>(u) : n - 1;
  };
  int32_t i = 0;
  for (; i < k; ++i) {
    const int32_t r = zrobdrawfree(out, i, n, zrobtriesuni(n), draw);
    // A negative answer ends the drawing early; out then holds i numbers and the seed still
    // advances.
    if (r < 0) break;
    out[i] = r;
  }
  *seed = static_cast<int32_t>(sd);
  return i;
}

// Overwrites packedWork, trialCoef and intWork. A is the lower triangle packed by rows, so for p =
// 3 the diagonal sits at 0, 2 and 5. On a nonzero return lsCoef holds no solution.
int32_t zroblsfit(SubsetSearchState* s, const double* rows, int32_t m, int32_t p) {
  double* b = s->lsCoef;
  double* A = s->packedWork;
  double* d = s->trialCoef;
  std::memset(b, 0, sizeof(double) * static_cast<size_t>(p));
  std::memset(A, 0, sizeof(double) * static_cast<size_t>(p) * (p + 1) / 2);
  for (int32_t i = 0; i < m; ++i) {
    const double* row = rows + static_cast<int64_t>(i) * (p + 1);
    const double yi = row[p];
    double* a = A;
    for (int32_t j = 0; j < p; ++j) {
      const double xj = row[j];
      b[j] += yi * xj;
      for (int32_t k = 0; k <= j; ++k) a[k] += xj * row[k];
      a += j + 1;
    }
  }
  for (int32_t j = 0; j < p; ++j) {
    const double ajj = A[static_cast<int64_t>(j) * (j + 1) / 2 + j];
    if (ajj == 0) return 1;
    d[j] = std::sqrt(ajj);
  }
  double* a = A;
  for (int32_t j = 0; j < p; ++j) {
    b[j] /= d[j];
    for (int32_t k = 0; k <= j; ++k) a[k] /= d[j] * d[k];
    a += j + 1;
  }
  // With a unit diagonal, the pivot tolerance does not depend on the units of the columns.
  const int32_t rc = zsymindfact(p, s->tolerance, nullptr, A, s->intWork);
  if (rc != 0) return rc;
  zsymindsolve(p, 1, 1, A, b, s->intWork);
  // Undoes the scaling: x = 3, 4 and y = 6, 8 give A = 25, b = 50 and d = 5, a scaled solution of
  // 10, and a coefficient of 2.
  for (int32_t j = 0; j < p; ++j) b[j] /= d[j];
  return 0;
}

// Needs 1 <= h <= m, x ascending, 2 * windows doubles in s->work and room for windows values in L,
// which collects the sums of tied windows. For x = 0, 2, 4, 6 and h = 2 every spread is 2, L holds
// 2, 6, 10, and the middle sum gives 6 / 2 = 3.
int32_t zroblts1dtie(SubsetSearchState* s, double factor, const double* x, double* L, double* scale, int32_t h,
                     int32_t m, int32_t* best) {
  const int32_t windows = m - h + 1;
  double* S = s->work;
  double* a = s->work + windows;
  for (int32_t j = 0; j < windows; ++j) L[j] = 0;
  RobWindowSums sums(x, h, windows);
  for (int32_t j = 0; j < windows; ++j) S[j] = sums.next();
  for (int32_t j = 0; j < windows; ++j) a[j] = S[j] * S[j] / h;
  double q = 0;
  for (int32_t i = 0; i < h; ++i) q += x[i] * x[i];
  q -= a[0];
  double qmin = q;
  L[0] = S[0];
  int32_t t = 0;
  *best = 0;
  for (int32_t j = 1; j < windows; ++j) {
    // Moves the spread on by one window: drop the leaving square, add the entering one, and
    // exchange the S * S / h terms. Rounding can carry q slightly below 0, which yields a scale of
    // 0.
    q = q - x[j - 1] * x[j - 1] + x[j + h - 1] * x[j + h - 1] - a[j] + a[j - 1];
    if (q < qmin) {
      qmin = q;
      t = 0;
      L[0] = S[j];
      *best = j;
    } else if (q == qmin) {
      ++t;
      L[t] = S[j];
    }
  }
  L[0] = L[(t + 1) / 2] / h;
  *scale = qmin >= 0 ? factor * std::sqrt(qmin / h) : 0.0;
  return 0;
}
