#include "core/linalg/lu_kernels.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/linalg/maxabs.h"
#include "support/zpow.h"
#include "support/zsafeblas.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
            const int* n, const double* alpha, const double* a, const int* lda, double* b,
            const int* ldb, size_t, size_t, size_t, size_t);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a,
            const int* lda, double* x, const int* incx, size_t, size_t, size_t);
}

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

// The determinant from the pivots (U's diagonal, pivot(i) for position i),
// bounded pivot by pivot.
template <typename Pivot>
int32_t determinant(Pivot pivot, double* det, int32_t n, double sign) {
  double s = 1.0;
  double logSum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double v = pivot(i);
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

// ---- The blocked factorization, above the crossover ----
//
// Scaled partial pivoting is plain partial pivoting of D A, where D holds
// the reciprocal row maxima: LAPACK factors D A = P L U (first largest
// candidate, as above), the pivot threshold applies to U's diagonal, and
// A's own pivots are U(k,k) / D(p(k)), p(k) the original row at position k.
// a is transposed in place to the column-major D A; the permutation comes
// back as positions (w.perm) and the parity of the swaps.

constexpr int32_t kBlockedFrom = 64;

// Transposes the square a in place by tiles, so that both sides of a swap
// stay in cache.
void transposeInPlace(double* a, int32_t n) {
  constexpr int32_t kTile = 32;
  auto at = [a, n](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * n + j]; };
  for (int32_t i0 = 0; i0 < n; i0 += kTile) {
    const int32_t i1 = std::min(i0 + kTile, n);
    for (int32_t j0 = i0; j0 < n; j0 += kTile) {
      const int32_t j1 = std::min(j0 + kTile, n);
      for (int32_t i = i0; i < i1; ++i) {
        for (int32_t j = std::max(j0, i + 1); j < j1; ++j) std::swap(at(i, j), at(j, i));
      }
    }
  }
}

// The reciprocal of the largest magnitude of each of rows i0..i1-1 of the
// row-major src; a zero row never offers an acceptable pivot.
void rowScales(const double* src, int32_t n, int32_t i0, int32_t i1, double* scale) {
  for (int32_t i = i0; i < i1; ++i) {
    double r = qormaxabs(src + static_cast<int64_t>(i) * n, n);
    scale[i] = r == 0.0 ? 0.0 : 1.0 / r;
  }
}

// D A into a, column-major, from the row-major src (left as it is) in one
// pass: the scales of a band of rows, then the band written out by tiles,
// so that each element of src comes from memory once and each of a is
// written once.
void loadScaledTransposed(const double* src, double* a, int32_t n, double* scale) {
  constexpr int32_t kTile = 32;
  for (int32_t i0 = 0; i0 < n; i0 += kTile) {
    const int32_t i1 = std::min(i0 + kTile, n);
    rowScales(src, n, i0, i1, scale);
    for (int32_t j0 = 0; j0 < n; j0 += kTile) {
      const int32_t j1 = std::min(j0 + kTile, n);
      for (int32_t j = j0; j < j1; ++j) {
        double* col = a + static_cast<int64_t>(j) * n;
        for (int32_t i = i0; i < i1; ++i) col[i] = src[static_cast<int64_t>(i) * n + j] * scale[i];
      }
    }
  }
}

// Factors D A; src is the row-major A, and a receives the column-major
// factor (a may be src: the rows are then scaled and transposed in place).
int32_t factorBlocked(const double* src, double* a, int32_t n, const LuWork& w, double* sign) {
  *sign = 1.0;  // the parity comes from the swaps once they are read back
  if (src == a) {
    rowScales(a, n, 0, n, w.scale);
    for (int32_t i = 0; i < n; ++i) {
      double* row = storedRow(a, n, i);
      for (int32_t j = 0; j < n; ++j) row[j] *= w.scale[i];
    }
    transposeInPlace(a, n);
  } else {
    loadScaledTransposed(src, a, n, w.scale);
  }
  int info = 0;
  int nn = n;
  int* ipiv = w.perm;  // LAPACK's swaps first, then the positions
  dgetrf_(&nn, &nn, a, &nn, ipiv, &info);
  if (info < 0) return QOR_LU_NOPIVOT;
  for (int32_t k = 0; k < n; ++k) {
    if (std::fabs(a[static_cast<int64_t>(k) * n + k]) < QOR_LU_PIVOT_MIN) {
      return k + 1 < n ? QOR_LU_NOPIVOT : QOR_LU_LASTPIVOT;
    }
  }
  return QOR_LU_OK;
}

// D A's factor solves A X = B: X = U^-1 L^-1 P^T D B. The row-major B is
// the column-major B^T, so the triangles apply from the right, transposed.
void solveBlocked(const double* a, double* b, int32_t n, int32_t m, const LuWork& w) {
  for (int32_t i = 0; i < n; ++i) {
    double* row = b + static_cast<int64_t>(i) * m;
    for (int32_t c = 0; c < m; ++c) row[c] *= w.scale[i];
  }
  for (int32_t k = 0; k < n; ++k) {
    int32_t p = w.perm[k] - 1;
    if (p == k) continue;
    double* x = b + static_cast<int64_t>(k) * m;
    double* y = b + static_cast<int64_t>(p) * m;
    for (int32_t c = 0; c < m; ++c) std::swap(x[c], y[c]);
  }
  int mm = m, nn = n;
  if (m == 1) {
    // One right-hand side is a column: two level-2 solves, without the
    // packing of the whole factor that a level-3 solve does first.
    const int inc = 1;
    dtrsv_("L", "N", "U", &nn, a, &nn, b, &inc, 1, 1, 1);
    dtrsv_("U", "N", "N", &nn, a, &nn, b, &inc, 1, 1, 1);
    return;
  }
  const double one = 1.0;
  dtrsm_("R", "L", "T", "U", &mm, &nn, &one, a, &nn, b, &mm, 1, 1, 1, 1);
  dtrsm_("R", "U", "T", "N", &mm, &nn, &one, a, &nn, b, &mm, 1, 1, 1, 1);
}

// Turns LAPACK's swaps in w.perm into the original row at each position;
// returns the parity.
double positionsFromSwaps(int32_t n, const LuWork& w) {
  // The swaps are read front to back while the positions are built in the
  // solution column's space, then copied back.
  auto* pos = reinterpret_cast<int32_t*>(w.y);
  for (int32_t i = 0; i < n; ++i) pos[i] = i;
  double sign = 1.0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t p = w.perm[k] - 1;
    if (p != k) {
      std::swap(pos[k], pos[p]);
      sign = -sign;
    }
  }
  for (int32_t i = 0; i < n; ++i) w.perm[i] = pos[i];
  return sign;
}

// A's pivot at position k from the blocked factor.
struct BlockedPivot {
  const double* a;
  int32_t n;
  const LuWork& w;
  double operator()(int32_t k) const {
    return a[static_cast<int64_t>(k) * n + k] / w.scale[w.perm[k]];
  }
};

struct RowPivot {
  double* a;
  int32_t n;
  const LuWork& w;
  double operator()(int32_t k) const { return storedRow(a, n, w.perm[k])[k]; }
};

// Factors src into a (a may be src) by the kernel for order n.
int32_t factorFrom(const double* src, double* a, int32_t n, const LuWork& w, bool blocked,
                   double* sign) {
  if (blocked) return factorBlocked(src, a, n, w, sign);
  if (src != a) std::memcpy(a, src, static_cast<size_t>(n) * n * sizeof(double));
  return factor(a, n, w, sign);
}

int32_t luSolve(const double* src, double* a, double* b, int32_t n, int32_t m, double* work,
                int32_t mode, int32_t blockedFrom) {
  LuWork w = splitWork(work, n);
  if (n < 1) {
    if (mode == QOR_LU_DET) b[0] = 0.0;
    return QOR_LU_LASTPIVOT;
  }
  bool blocked = n >= blockedFrom;
  double sign = 1.0;
  int32_t status = factorFrom(src, a, n, w, blocked, &sign);
  if (mode == QOR_LU_DET) {
    if (status != QOR_LU_OK) {
      b[0] = 0.0;
      return status;
    }
    if (!blocked) return determinant(RowPivot{a, n, w}, b, n, sign);
    sign = positionsFromSwaps(n, w);
    return determinant(BlockedPivot{a, n, w}, b, n, sign);
  }
  if (status == QOR_LU_OK && m > 0) {
    if (blocked) {
      solveBlocked(a, b, n, m, w);
      positionsFromSwaps(n, w);
    } else {
      solveColumns(a, b, n, m, w);
    }
  }
  return status;
}

int32_t luLogDet(const double* src, double* a, double* out, int32_t n, double* work,
                 int32_t blockedFrom) {
  if (n < 1) return QOR_LU_LASTPIVOT;
  LuWork w = splitWork(work, n);
  bool blocked = n >= blockedFrom;
  double sign = 1.0;
  int32_t status = factorFrom(src, a, n, w, blocked, &sign);
  if (status != QOR_LU_OK) return status;
  if (blocked) sign = positionsFromSwaps(n, w);
  double s = 1.0;
  double logSum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double v = blocked ? BlockedPivot{a, n, w}(i) : RowPivot{a, n, w}(i);
    logSum += std::log(std::fabs(v));
    if (v < 0.0) s = -s;
  }
  out[0] = sign * s;
  out[1] = logSum;
  return QOR_LU_OK;
}

}  // namespace

int32_t qorlusolve(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode) {
  return luSolve(a, a, b, n, m, work, mode, kBlockedFrom);
}

int32_t qorlusolvefrom(const double* src, double* a, double* b, int32_t n, int32_t m, double* work,
                       int32_t mode) {
  return luSolve(src, a, b, n, m, work, mode, kBlockedFrom);
}

int32_t qorlulogdet(double* a, double* out, int32_t n, double* work) {
  return luLogDet(a, a, out, n, work, kBlockedFrom);
}

int32_t qorlulogdetfrom(const double* src, double* a, double* out, int32_t n, double* work) {
  return luLogDet(src, a, out, n, work, kBlockedFrom);
}

int32_t qorlusolveat(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode,
                     int32_t blockedFrom) {
  return luSolve(a, a, b, n, m, work, mode, blockedFrom);
}

int32_t qorlulogdetat(double* a, double* out, int32_t n, double* work, int32_t blockedFrom) {
  return luLogDet(a, a, out, n, work, blockedFrom);
}
