#include "core/linalg/lu_kernels.h"

#include <bit>
#include <cfloat>
#include <cmath>

#include "support/zpow.h"
#include "support/zsafeblas.h"

namespace {

// Just above 2^512 and 2^-511: one pivot beyond either makes the product
// of the pivots overflow or vanish, whatever the others are.
constexpr double kDetOverflow = std::bit_cast<double>(0x5FF0000000000087ull);
constexpr double kDetUnderflow = std::bit_cast<double>(0x20000000002302ACull);
constexpr double kLogOverflow = 709.782712893384;  // ln of the largest double

struct LuWork {
  double* y;       // solution column
  double* x;       // right-hand-side column
  double* scale;   // reciprocal of each stored row's largest magnitude
  int32_t* perm;   // stored row at each position
};

LuWork splitWork(double* work, int32_t n) {
  return {work, work + n, work + 2 * static_cast<int64_t>(n),
          reinterpret_cast<int32_t*>(work + 3 * static_cast<int64_t>(n))};
}

inline double* storedRow(double* a, int32_t n, int32_t r) { return a + static_cast<int64_t>(r) * n; }

// Gaussian reduction with scaled partial pivoting. *sign receives the
// parity of the permutation.
int32_t factor(double* a, int32_t n, const LuWork& w, double* sign) {
  for (int32_t i = 0; i < n; ++i) {
    w.perm[i] = i;
    const double* row = storedRow(a, n, i);
    double r = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      double v = std::fabs(row[j]);
      if (v > r) r = v;
    }
    // A zero row never offers an acceptable pivot.
    w.scale[i] = r == 0.0 ? 0.0 : 1.0 / r;
  }
  *sign = 1.0;
  for (int32_t k = 0; k + 1 < n; ++k) {
    // The first largest scaled candidate wins.
    int32_t best = k;
    double bestValue = std::fabs(storedRow(a, n, w.perm[k])[k]) * w.scale[w.perm[k]];
    for (int32_t i = k + 1; i < n; ++i) {
      double v = std::fabs(storedRow(a, n, w.perm[i])[k]) * w.scale[w.perm[i]];
      if (v > bestValue) {
        bestValue = v;
        best = i;
      }
    }
    if (bestValue < QOR_LU_PIVOT_MIN) return QOR_LU_NOPIVOT;
    if (best != k) {
      int32_t t = w.perm[k];
      w.perm[k] = w.perm[best];
      w.perm[best] = t;
      *sign = -*sign;
    }
    const double* pivotRow = storedRow(a, n, w.perm[k]);
    double d = pivotRow[k];
    int32_t tail = n - k - 1;
    for (int32_t i = k + 1; i < n; ++i) {
      double* row = storedRow(a, n, w.perm[i]);
      double l = row[k] / d;
      row[k] = l;
      zaxpy3(row + k + 1, row + k + 1, pivotRow + k + 1, tail, -l);
    }
  }
  int32_t last = w.perm[n - 1];
  if (std::fabs(storedRow(a, n, last)[n - 1]) * w.scale[last] < QOR_LU_PIVOT_MIN) {
    return QOR_LU_LASTPIVOT;
  }
  return QOR_LU_OK;
}

void solveColumns(double* a, double* b, int32_t n, int32_t m, const LuWork& w) {
  for (int32_t c = 0; c < m; ++c) {
    for (int32_t i = 0; i < n; ++i) w.x[i] = b[static_cast<int64_t>(i) * m + c];
    for (int32_t i = 0; i < n; ++i) {
      const double* row = storedRow(a, n, w.perm[i]);
      w.y[i] = w.x[w.perm[i]] - zdotkernel(w.y, row, i);
    }
    for (int32_t i = n - 1; i >= 0; --i) {
      const double* row = storedRow(a, n, w.perm[i]);
      w.y[i] = (w.y[i] - zdotkernel(w.y + i + 1, row + i + 1, n - 1 - i)) / row[i];
    }
    for (int32_t i = 0; i < n; ++i) b[static_cast<int64_t>(i) * m + c] = w.y[i];
  }
}

int32_t determinant(double* a, double* det, int32_t n, const LuWork& w, double sign) {
  double s = 1.0;
  double logSum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double v = storedRow(a, n, w.perm[i])[i];
    if (std::fabs(v) > kDetOverflow) {
      *det = DBL_MAX;
      return QOR_LU_OVERFLOW;
    }
    if (std::fabs(v) < kDetUnderflow) {
      *det = 0.0;
      return QOR_LU_OK;
    }
    logSum += std::log(std::fabs(v));
    if (v < 0.0) s = -s;
  }
  if (logSum > kLogOverflow) {
    *det = DBL_MAX;
    return QOR_LU_OVERFLOW;
  }
  *det = (sign * s) * zexp(logSum);
  return QOR_LU_OK;
}

}  // namespace

int32_t qorlusolve(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode) {
  int32_t status = QOR_LU_LASTPIVOT;
  double sign = 1.0;
  LuWork w = splitWork(work, n);
  if (n >= 1) status = factor(a, n, w, &sign);
  if (mode == QOR_LU_DET) {
    if (status != QOR_LU_OK) {
      b[0] = 0.0;
      return status;
    }
    return determinant(a, b, n, w, sign);
  }
  if (status == QOR_LU_OK) solveColumns(a, b, n, m, w);
  return status;
}

int32_t qorlulogdet(double* a, double* out, int32_t n, double* work) {
  if (n < 1) return QOR_LU_LASTPIVOT;
  LuWork w = splitWork(work, n);
  double sign = 1.0;
  int32_t status = factor(a, n, w, &sign);
  if (status != QOR_LU_OK) return status;
  double s = 1.0;
  double logSum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double v = storedRow(a, n, w.perm[i])[i];
    logSum += std::log(std::fabs(v));
    if (v < 0.0) s = -s;
  }
  out[0] = sign * s;
  out[1] = logSum;
  return QOR_LU_OK;
}
