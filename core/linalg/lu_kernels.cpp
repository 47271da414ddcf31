#include "core/linalg/lu_kernels.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/linalg/maxabs.h"
#include "support/numeric/zblasthreads.h"
#include "support/numeric/zmaskedcall.h"
#include "support/numeric/zpow.h"
#include "support/numeric/zsafeblas.h"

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
  double* y;         // solution column
  double* x;         // right-hand-side column
  double* scale;     // reciprocal of each stored row's largest magnitude
  int32_t* perm;     // stored row at each position
  int32_t* rowExp;   // the power of two each stored row was scaled by
};

// perm and rowExp share the space of the fourth n doubles.
LuWork splitWork(double* work, int32_t n) {
  auto* ints = reinterpret_cast<int32_t*>(work + 3 * static_cast<int64_t>(n));
  return {work, work + n, work + 2 * static_cast<int64_t>(n), ints, ints + n};
}

inline double* storedRow(double* a, int32_t n, int32_t r) { return a + static_cast<int64_t>(r) * n; }
inline const double* storedRow(const double* a, int32_t n, int32_t r) { return a + static_cast<int64_t>(r) * n; }

// A row whose largest magnitude r is subnormal may have no finite 1 / r:
// its equation is multiplied by the power of two 2^e that brings r into
// [2^-512, 2^-511). That is exact, so the row's scaled candidates
// |a(i,k)| / r, and with them the pivots, are those of the row as it
// stands; the row's right-hand side is scaled alike and its pivot scaled
// back. The scaled row stays far below 1, so its right-hand side does not
// overflow where the solution does not. 0 for every other row.
int32_t tinyRowExp(double r) {
  if (r == 0.0 || r >= DBL_MIN) return 0;
  int e = 0;
  std::frexp(r, &e);
  return -511 - e;
}

inline double scaledBy(double v, int32_t e) { return e == 0 ? v : std::ldexp(v, e); }

// The scale of stored row i of the row-major src: its exponent in rowExp,
// and the reciprocal of its largest magnitude after that scaling (0 for a
// zero row, which never offers an acceptable pivot). Returns the largest
// magnitude as it stands.
double rowScale(const double* src, int32_t n, int32_t i, const LuWork& w) {
  double r = qormaxabs(src + static_cast<int64_t>(i) * n, n);
  int32_t e = tinyRowExp(r);
  w.rowExp[i] = e;
  w.scale[i] = r == 0.0 ? 0.0 : 1.0 / scaledBy(r, e);
  return r;
}

// Rows whose largest magnitudes lie within 2^900 of each other reduce
// alike on their own scale and on a common one: the multipliers of the
// reduction, l(i,k) x r(pivot row) / r(row i) for a factor of the
// row-scaled matrix whose l(i,k) are at most 1 in magnitude, then neither
// overflow nor, where they matter (above 2^-122), underflow. Beyond that
// span they do: a row of 1e-200 below a pivot row of 1e200 would take
// multipliers of 1e-400, which vanish, and lose its whole update.
constexpr double kRowSpanMax = 0x1p900;
// Up to 2^1000 apart, a multiplier that underflows still costs its update
// less than 2^-74 of its row's scale (its rounding, 2^-1075, times the
// pivot row's magnitude); scaled rows further apart are refused.
constexpr double kScaledRowSpanMax = 0x1p1000;

struct RowRange {
  double largest = 0.0;
  double smallest = DBL_MAX;  // of the nonzero rows (a quotient by 2^900 never overflows)
  bool tiny = false;
  void add(double r, int32_t e) {
    tiny = tiny || e != 0;
    largest = std::max(largest, r);
    if (r != 0.0) smallest = std::min(smallest, r);
  }
  bool spans(double limit) const { return largest / limit > smallest; }
};

// The exponent of the lowest bit set in the nonzero double v: v is an odd
// integer times 2 to that power.
int32_t lowestBitExp(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v) & 0x7FFFFFFFFFFFFFFFull;
  const int32_t field = static_cast<int32_t>(bits >> 52);
  const uint64_t mantissa = field == 0 ? bits : (bits & ((1ull << 52) - 1)) | (1ull << 52);
  return (field == 0 ? -1074 : field - 1075) + std::countr_zero(mantissa);
}

// The power of two that scales a row of normal largest magnitude r into
// [1, 2), or, where that would round away low bits of an element (a row
// whose elements span more than the doubles below 1 hold), the smallest
// power that keeps every element exact.
int32_t nearOneRowExp(const double* row, int32_t n, double r) {
  const int32_t e = -std::ilogb(r);
  if (e >= 0) return e;
  int32_t lowest = INT32_MAX;
  for (int32_t j = 0; j < n; ++j) {
    if (row[j] != 0.0) lowest = std::min(lowest, lowestBitExp(row[j]));
  }
  return std::max(e, -1074 - lowest);
}

// Where the rows' largest magnitudes span more than kRowSpanMax, every row
// of normal largest magnitude is scaled by the power of two that brings it
// near 1 (a subnormal one keeps its 2^-511): exact, so the pivots are
// those of A and the solution is A's, with the right-hand side scaled alike
// and the pivots scaled back. False when even then the scaled rows span
// more than kScaledRowSpanMax (some row's elements span nearly the whole
// range of the doubles): no exact scaling makes such a matrix safe to
// reduce.
bool scaleRowsNearOne(const double* a, int32_t n, const LuWork& w) {
  RowRange scaled;
  for (int32_t i = 0; i < n; ++i) {
    const double* row = storedRow(a, n, i);
    const double r = qormaxabs(row, n);
    if (r >= DBL_MIN) {
      w.rowExp[i] = nearOneRowExp(row, n, r);
      w.scale[i] = 1.0 / std::ldexp(r, w.rowExp[i]);
    }
    scaled.add(scaledBy(r, w.rowExp[i]), 0);
  }
  return !scaled.spans(kScaledRowSpanMax);
}

// Updates the n elements of y by y - l x one rounding each (a fused
// multiply-add): a product beyond the largest double whose sum is finite
// does not overflow, as in a library kernel that fuses them. Raises the
// first floating-point exception, as zaxpy3 does.
void fusedUpdate(double* y, const double* x, int32_t n, double l) {
  MaskedCall call;
  for (int32_t j = 0; j < n; ++j) y[j] = std::fma(-l, x[j], y[j]);
  zraiseif(call.finish());
}

// Gaussian reduction with scaled partial pivoting. *sign receives the
// parity of the permutation.
int32_t factor(double* a, int32_t n, const LuWork& w, double* sign) {
  RowRange range;
  for (int32_t i = 0; i < n; ++i) {
    w.perm[i] = i;
    range.add(rowScale(a, n, i, w), w.rowExp[i]);
  }
  if (range.spans(kRowSpanMax) && !scaleRowsNearOne(a, n, w)) return QOR_LU_UNSCALABLE;
  for (int32_t i = 0; i < n; ++i) {
    if (w.rowExp[i] != 0) {
      // A power of two from 2^-1074 to 2^1023 is a double: the products are
      // ldexp's, rounded (where they are at all) alike.
      const double f = std::ldexp(1.0, w.rowExp[i]);
      double* row = storedRow(a, n, i);
      for (int32_t j = 0; j < n; ++j) row[j] *= f;
    }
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
    // Multipliers above this may form products beyond the largest double;
    // their rows are updated fused, whatever the library's kernel does.
    const double pivotMax = qormaxabs(pivotRow + k + 1, tail);
    const double fuseAbove = pivotMax > 1.0 ? DBL_MAX / pivotMax : DBL_MAX;
    for (int32_t i = k + 1; i < n; ++i) {
      double* row = storedRow(a, n, w.perm[i]);
      double l = row[k] / d;
      row[k] = l;
      if (std::fabs(l) > fuseAbove) {
        fusedUpdate(row + k + 1, pivotRow + k + 1, tail, l);
      } else {
        zaxpy3(row + k + 1, row + k + 1, pivotRow + k + 1, tail, -l);
      }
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
    for (int32_t i = 0; i < n; ++i) w.x[i] = scaledBy(b[static_cast<int64_t>(i) * m + c], w.rowExp[i]);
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

// v x 2^-e; beyond the largest double, the largest double with v's sign
// (past every bound of the determinant), without the overflow.
double unscaled(double v, int32_t e) {
  if (e == 0 || v == 0.0) return v;
  if (std::ilogb(v) - e > DBL_MAX_EXP - 1) return std::copysign(DBL_MAX, v);
  return std::ldexp(v, -e);
}

// The determinant from the pivots (U's diagonal, pivot(i) for position i),
// bounded pivot by pivot. A scaled row's pivot is scaled back first.
template <typename Pivot>
int32_t determinant(Pivot pivot, double* det, int32_t n, double sign) {
  double s = 1.0;
  double logSum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double v = unscaled(pivot(i), pivot.exponent(i));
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

// The blocked factorization takes the row-oriented one's course where the
// rows' largest magnitudes lie within kRowSpanMax of each other. Beyond
// that the row-oriented kernel scales the rows of A exactly by powers of
// two, and a row whose largest magnitude r is subnormal is scaled so too
// (the solve would form B / r, which may overflow where the solution does
// not): such matrices take the row-oriented kernel at every order.
bool blockedRange(const RowRange& range) { return !range.tiny && !range.spans(kRowSpanMax); }

// D A into a, column-major, from the row-major src (left as it is) in one
// pass: the scales of a band of rows, then the band written out by tiles,
// so that each element of src comes from memory once and each of a is
// written once. False, with a partly written, for a matrix that takes the
// row-oriented kernel.
bool loadScaledTransposed(const double* src, double* a, int32_t n, const LuWork& w, RowRange& range) {
  constexpr int32_t kTile = 32;
  for (int32_t i0 = 0; i0 < n; i0 += kTile) {
    const int32_t i1 = std::min(i0 + kTile, n);
    for (int32_t i = i0; i < i1; ++i) range.add(rowScale(src, n, i, w), w.rowExp[i]);
    if (range.tiny) return false;
    for (int32_t j0 = 0; j0 < n; j0 += kTile) {
      const int32_t j1 = std::min(j0 + kTile, n);
      for (int32_t j = j0; j < j1; ++j) {
        double* col = a + static_cast<int64_t>(j) * n;
        for (int32_t i = i0; i < i1; ++i) col[i] = src[static_cast<int64_t>(i) * n + j] * w.scale[i];
      }
    }
  }
  return blockedRange(range);
}

// Turns LAPACK's swaps into the original row at each position, in pos;
// returns the parity.
double swapsToPositions(int32_t n, const int32_t* swaps, int32_t* pos) {
  for (int32_t i = 0; i < n; ++i) pos[i] = i;
  double sign = 1.0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t p = swaps[k] - 1;
    if (p != k) {
      std::swap(pos[k], pos[p]);
      sign = -sign;
    }
  }
  return sign;
}

// What the row-oriented reduction, which works on A itself, meets where
// the reduction of D A is finite.
enum class UnscaledReduction {
  kFinite,     // nothing beyond the largest double
  kOverflows,  // a multiplier or an element of U beyond it
  kMayOverflow,  // a product of a multiplier and its pivot row beyond it: the
                 // update overflows or not as its sum does
};

// What the row-oriented reduction meets over its first `steps` steps: a
// multiplier or an element of its first rowsOfU rows of U beyond the
// largest double overflows; a product of a multiplier and an element of
// its pivot row beyond it may overflow (its update is fused: only a sum
// beyond it overflows, which only that reduction shows). a is D A's
// column-major factor, pos the stored row at each position and largest the
// largest row magnitude of A. A value that overflows and is brought back
// by later steps is not seen.
UnscaledReduction unscaledReduction(const double* a, int32_t n, int32_t rowsOfU, int32_t steps,
                                    const int32_t* pos, const LuWork& w, double largest) {
  // On A's scale the multipliers are l(i,k) r(i) / r(pivot row), at most
  // 2^900 (|l(i,k)| <= 1 and the rows' range), the elements of U u r(pivot
  // row) and the products l(i,k) u r(i): none exceeds the largest double
  // while D A's U times the largest row magnitude does not.
  double uLargest = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    uLargest = std::max(uLargest, qormaxabs(a + static_cast<int64_t>(j) * n, std::min(j + 1, rowsOfU)));
  }
  if (uLargest <= DBL_MAX / std::max(largest, 1.0)) return UnscaledReduction::kFinite;
  // Products of the check may overflow themselves; the caller's flags stay.
  MaskedCall call;
  // The largest element right of the diagonal in each row of U, column by
  // column (the factor is column-major), in the right-hand-side column's space.
  double* uMax = w.x;
  for (int32_t k = 0; k < rowsOfU; ++k) uMax[k] = 0.0;
  for (int32_t j = 1; j < n; ++j) {
    const double* col = a + static_cast<int64_t>(j) * n;
    for (int32_t k = 0, to = std::min(j, rowsOfU); k < to; ++k) uMax[k] = std::max(uMax[k], std::fabs(col[k]));
  }
  UnscaledReduction seen = UnscaledReduction::kFinite;
  for (int32_t k = 0; k < rowsOfU && seen != UnscaledReduction::kOverflows; ++k) {
    const double* col = a + static_cast<int64_t>(k) * n;
    const double pivotScale = w.scale[pos[k]];
    // Row k of U on A's own scale.
    if (std::fabs(col[k]) / pivotScale > DBL_MAX || uMax[k] / pivotScale > DBL_MAX) {
      seen = UnscaledReduction::kOverflows;
    }
    if (k >= steps) continue;
    // The multipliers of step k on A's scale, l(i,k) x scale(pivot row) /
    // scale(row i), and their products with row k of U.
    double lMax = 0.0;
    for (int32_t i = k + 1; i < n; ++i) lMax = std::max(lMax, std::fabs(col[i]) / w.scale[pos[i]]);
    if (lMax * pivotScale > DBL_MAX) {
      seen = UnscaledReduction::kOverflows;
    } else if (lMax * uMax[k] > DBL_MAX) {
      seen = UnscaledReduction::kMayOverflow;
    }
  }
  call.finish();
  return seen;
}

// The status of factorBlocked for a matrix that takes the row-oriented kernel.
constexpr int32_t kRowKernel = -1;

// Factors D A; src is the row-major A, and a receives the column-major
// factor (a may be src: the rows are then scaled and transposed in place).
// Where the row-oriented kernel overflows in its reduction, the overflow
// is raised here too, so that both give the same outcome; where it may,
// the matrix goes to the row-oriented kernel after all (from a src left
// as it is; in place the overflow is raised). kRowKernel leaves an a that
// is src unchanged.
int32_t factorBlocked(const double* src, double* a, int32_t n, const LuWork& w, double* sign) {
  *sign = 1.0;  // the parity comes from the swaps once they are read back
  RowRange range;
  if (src == a) {
    for (int32_t i = 0; i < n; ++i) range.add(rowScale(a, n, i, w), w.rowExp[i]);
    if (!blockedRange(range)) return kRowKernel;
    for (int32_t i = 0; i < n; ++i) {
      double* row = storedRow(a, n, i);
      for (int32_t j = 0; j < n; ++j) row[j] *= w.scale[i];
    }
    transposeInPlace(a, n);
  } else if (!loadScaledTransposed(src, a, n, w, range)) {
    return kRowKernel;
  }
  int info = 0;
  int nn = n;
  int* ipiv = w.perm;  // LAPACK's swaps first, then the positions
  {
    ZBlasThreads threads(ZBLAS_LU, zblasluwork(n));
    dgetrf_(&nn, &nn, a, &nn, ipiv, &info);
  }
  if (info < 0) return QOR_LU_NOPIVOT;
  int32_t status = QOR_LU_OK;
  int32_t steps = n - 1;  // reduction steps the row-oriented kernel makes
  for (int32_t k = 0; k < n; ++k) {
    if (std::fabs(a[static_cast<int64_t>(k) * n + k]) < QOR_LU_PIVOT_MIN) {
      status = k + 1 < n ? QOR_LU_NOPIVOT : QOR_LU_LASTPIVOT;
      steps = k;
      break;
    }
  }
  // The positions go in the solution column's space: perm keeps the swaps.
  auto* pos = reinterpret_cast<int32_t*>(w.y);
  swapsToPositions(n, w.perm, pos);
  // A step that finds no pivot leaves the rows after it unreduced.
  const int32_t rowsOfU = status == QOR_LU_NOPIVOT ? steps : n;
  switch (unscaledReduction(a, n, rowsOfU, steps, pos, w, range.largest)) {
    case UnscaledReduction::kFinite:
      break;
    case UnscaledReduction::kMayOverflow:
      if (src != a) return kRowKernel;
      [[fallthrough]];
    case UnscaledReduction::kOverflows:
      zraiseif(HK_EXC_FLT_OVERFLOW);
      break;
  }
  return status;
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
  ZBlasThreads threads(ZBLAS_PRODUCT, static_cast<double>(n) * n * m);
  dtrsm_("R", "L", "T", "U", &mm, &nn, &one, a, &nn, b, &mm, 1, 1, 1, 1);
  dtrsm_("R", "U", "T", "N", &mm, &nn, &one, a, &nn, b, &mm, 1, 1, 1, 1);
}

// Turns LAPACK's swaps in w.perm into the original row at each position;
// returns the parity.
double positionsFromSwaps(int32_t n, const LuWork& w) {
  // The positions are built in the solution column's space, then copied back.
  auto* pos = reinterpret_cast<int32_t*>(w.y);
  double sign = swapsToPositions(n, w.perm, pos);
  for (int32_t i = 0; i < n; ++i) w.perm[i] = pos[i];
  return sign;
}

// The pivot at position k of the factored matrix from the blocked factor
// (which has no tiny rows) or the row-oriented one, whose tiny rows are
// scaled by 2^exponent(k).
struct BlockedPivot {
  const double* a;
  int32_t n;
  const LuWork& w;
  double operator()(int32_t k) const {
    return a[static_cast<int64_t>(k) * n + k] / w.scale[w.perm[k]];
  }
  int32_t exponent(int32_t) const { return 0; }
};

struct RowPivot {
  double* a;
  int32_t n;
  const LuWork& w;
  double operator()(int32_t k) const { return storedRow(a, n, w.perm[k])[k]; }
  int32_t exponent(int32_t k) const { return w.rowExp[w.perm[k]]; }
};

// The sum of log |pivot| on A's own scale over the n pivots, and their
// sign. The scaled rows' powers of two are summed apart and taken off at
// the end, in two parts of ln 2 (the first's products exact for sums below
// 2^21), so that rows scaled up and down leave no rounding of their own.
template <typename Pivot>
void pivotLogs(const Pivot& pivot, int32_t n, double* logSum, double* s) {
  constexpr double kLn2Hi = 6.93147180369123816490e-01;  // bits 0x3FE62E42FEE00000
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  static_assert(std::bit_cast<uint64_t>(kLn2Hi) == 0x3FE62E42FEE00000ull);
  double sum = 0.0;
  int64_t exponents = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double v = pivot(k);
    sum += std::log(std::fabs(v));
    exponents += pivot.exponent(k);
    if (v < 0.0) *s = -*s;
  }
  if (exponents != 0) {
    const double e = static_cast<double>(exponents);
    sum = (sum - e * kLn2Hi) - e * kLn2Lo;
  }
  *logSum = sum;
}

// Factors src into a (a may be src) by the kernel for order n; *blocked
// is cleared when a matrix leaves the blocked one for the row-oriented one.
int32_t factorFrom(const double* src, double* a, int32_t n, const LuWork& w, bool* blocked,
                   double* sign) {
  if (*blocked) {
    int32_t status = factorBlocked(src, a, n, w, sign);
    if (status != kRowKernel) return status;
    *blocked = false;
  }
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
  int32_t status = factorFrom(src, a, n, w, &blocked, &sign);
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
  int32_t status = factorFrom(src, a, n, w, &blocked, &sign);
  if (status != QOR_LU_OK) return status;
  if (blocked) sign = positionsFromSwaps(n, w);
  double s = 1.0;
  double logSum = 0.0;
  if (blocked) {
    pivotLogs(BlockedPivot{a, n, w}, n, &logSum, &s);
  } else {
    pivotLogs(RowPivot{a, n, w}, n, &logSum, &s);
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
