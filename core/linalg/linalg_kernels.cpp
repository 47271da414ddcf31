/*
 * Does the arithmetic of inverses, linear solves, determinants, matrix powers and sweeps on
 * row-major doubles, in memory that the caller supplies. For the first three, qormatclass comes
 * first: its class sizes the work arrays and then picks the path in the kernel, so both steps must
 * use the same shape. General matrices go to the LU routines, while diagonal and triangular ones
 * take shorter paths that test the diagonal directly. Powers and sweeps need no class. Nothing is
 * kept between calls.
 */
#include "core/linalg/linalg_kernels.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/linalg/lu_kernels.h"
#include "core/linalg/maxabs.h"
#include "core/linalg/packed_kernels.h"
#include "protocol/rc.h"
#include "support/zconvert.h"
#include "support/numeric/zmissing.h"
#include "support/numeric/zpow.h"
#include "support/numeric/zsafeblas.h"

static_assert(std::bit_cast<uint64_t>(QOR_TRI_TOL_FACTOR) == 0x3D09000000000003ull);

namespace {

constexpr double kSymmetryFactor = 1.053671212772351e-08;
constexpr double kLogOverflow = 709.782712893384;  // ln of the largest double

inline int64_t at(int64_t i, int64_t j, int64_t cols) { return i * cols + j; }
inline int64_t square(int32_t n) { return static_cast<int64_t>(n) * n; }

void copyDoubles(double* dst, const double* src, int64_t count) {
  if (count > 0 && dst != src) std::memmove(dst, src, static_cast<size_t>(count) * sizeof(double));
}

// The result of a general factorization that solves: RC_OK, the refusal
// of unscalable rows, or a singular matrix.
int32_t solveResult(int32_t status) {
  if (status == QOR_LU_OK) return RC_OK;
  return status == QOR_LU_UNSCALABLE ? QOR_RC_UNSCALABLE : RC_SINGULAR;
}

void setIdentity(double* r, int32_t n) {
  for (int64_t i = 0; i < square(n); ++i) r[i] = 0.0;
  for (int32_t i = 0; i < n; ++i) r[at(i, i, n)] = 1.0;
}

// Triangle of a packed by rows into r: row i holds a(i, 0..i), or with
// transpose a(0..i, i).
void packTriangle(const double* a, int32_t n, bool transpose, double* r) {
  int64_t p = 0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) r[p++] = transpose ? a[at(j, i, n)] : a[at(i, j, n)];
  }
}

// Expands a packed lower triangle held at the start of r into the full
// n x n matrix, zeros above the diagonal. From the last element backwards,
// no element is overwritten before it is read.
void unpackLower(double* r, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    int64_t rowStart = static_cast<int64_t>(i) * (i + 1) / 2;
    // For n = 3 the packed a(2,2) moves from r[5] to r[8] first. A target i * n + j never lies
    // before its source i * (i + 1) / 2 + j.
    for (int32_t j = n - 1; j >= 0; --j) r[at(i, j, n)] = j <= i ? r[rowStart + j] : 0.0;
  }
}

void transposeSquare(double* r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      double t = r[at(i, j, n)];
      r[at(i, j, n)] = r[at(j, i, n)];
      r[at(j, i, n)] = t;
    }
  }
}

// An upper triangle is packed as its transpose, so one lower-triangle inversion serves both. The
// inverse of a transpose is the transpose of the inverse, hence the final transposeSquare.
int32_t invertTriangle(const double* a, int32_t n, bool upper, double tol, double* r, double* work) {
  packTriangle(a, n, upper, r);
  if (zpacktriinv(r, n, work, tol) != 0) return RC_SINGULAR;
  unpackLower(r, n);
  if (upper) transposeSquare(r, n);
  return RC_OK;
}

// Solves in place: x enters with the m right-hand columns and leaves with the solutions. Lower
// triangles run from the first row down, upper ones from the last row up, so s sums only entries
// already solved. With rows (2, 0) and (1, 4) and right side (4, 10), x0 = 4 / 2 = 2 and x1 = (10
// - 2) / 4 = 2. After RC_SINGULAR x is partly overwritten.
int32_t substitute(const double* a, int32_t n, bool upper, double* x, int32_t m) {
  for (int32_t c = 0; c < m; ++c) {
    for (int32_t step = 0; step < n; ++step) {
      int32_t i = upper ? n - 1 - step : step;
      double d = a[at(i, i, n)];
      if (std::fabs(d) <= DBL_MIN) return RC_SINGULAR;
      int32_t from = upper ? i + 1 : 0;
      int32_t to = upper ? n : i;
      double s = 0.0;
      for (int32_t j = from; j < to; ++j) s += a[at(i, j, n)] * x[at(j, c, m)];
      x[at(i, c, m)] = (x[at(i, c, m)] - s) / d;
    }
  }
  return RC_OK;
}

// (log |det|, sign) over the diagonal of a triangular or diagonal matrix;
// false when an element is within tol of zero.
bool diagonalLogDet(const double* a, int32_t n, double tol, double* logSum, double* sign) {
  *sign = 1.0;
  *logSum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double d = a[at(i, i, n)];
    if (d < 0.0) *sign = -*sign;
    if (std::fabs(d) <= tol) return false;
    *logSum += std::log(std::fabs(d));
  }
  return true;
}

}  // namespace

// The class rests on exact zeros, not on tol: a single 1e-300 on each side of the diagonal makes
// the matrix general. upperSmall means that nothing nonzero was found above the diagonal,
// lowerSmall the same below it. A 1 x 1 matrix is diagonal. tol is meant for the kernels' tests of
// diagonal elements.
QorMatShape qormatclass(const double* a, int32_t n) {
  double maxabs = qormaxabs(a, square(n));
  double tol = maxabs * QOR_TRI_TOL_FACTOR;
  bool upperSmall = true;
  bool lowerSmall = true;
  for (int32_t i = 0; i < n && (upperSmall || lowerSmall); ++i) {
    const double* row = a + at(i, 0, n);
    for (int32_t j = 0; j < n; ++j) {
      if (j == i || row[j] == 0.0) continue;
      if (j > i) {
        upperSmall = false;
      } else {
        lowerSmall = false;
      }
      if (!upperSmall && !lowerSmall) break;
    }
  }
  int32_t cls = QOR_MAT_GENERAL;
  if (upperSmall && lowerSmall) {
    cls = QOR_MAT_DIAGONAL;
  } else if (upperSmall) {
    cls = QOR_MAT_LOWER;
  } else if (lowerSmall) {
    cls = QOR_MAT_UPPER;
  }
  return {cls, maxabs, tol};
}

bool qordoublebytes(int64_t rows, int64_t cols, int64_t* bytes) {
  *bytes = 0;
  if (rows < 0 || cols < 0) return false;
  constexpr int64_t kMax = PTRDIFF_MAX / static_cast<int64_t>(sizeof(double));
  // Dividing the limit avoids the overflow that rows * cols could cause. An n of 1073741824 gives
  // 2^60 elements, one more than kMax, and is refused.
  if (cols != 0 && rows > kMax / cols) return false;
  *bytes = rows * cols * static_cast<int64_t>(sizeof(double));
  return true;
}

// A general matrix of order 100 needs an 80000-byte copy and 3200 bytes of work, a triangular one
// only 800 bytes of work, a diagonal one nothing. Both sizes are set even when the first is
// refused.
bool qorinvwork(int32_t cls, int32_t n, int64_t* copyBytes, int64_t* workBytes) {
  bool general = cls == QOR_MAT_GENERAL;
  bool triangular = cls == QOR_MAT_LOWER || cls == QOR_MAT_UPPER;
  bool ok = qordoublebytes(general ? n : 0, n, copyBytes);
  return qordoublebytes(general ? 4 : triangular ? 1 : 0, n, workBytes) && ok;
}

// Triangles need no work here, unlike in qorinvwork, because substitute runs inside x.
bool qorsolvework(int32_t cls, int32_t n, int64_t* copyBytes, int64_t* workBytes) {
  bool general = cls == QOR_MAT_GENERAL;
  bool ok = qordoublebytes(general ? n : 0, n, copyBytes);
  return qordoublebytes(general ? 4 : 0, n, workBytes) && ok;
}

int32_t qorinvkernel(const double* a, int32_t n, const QorMatShape& shape, double* r,
                     double* copy, double* work) {
  if (shape.cls == QOR_MAT_GENERAL) {
    setIdentity(r, n);
    return solveResult(qorlusolvefrom(a, copy, r, n, n, work, QOR_LU_SOLVE));
  }
  // Catches the zero matrix, and one so tiny that its tolerance is no longer a normal number,
  // before any division.
  if (shape.tol <= DBL_MIN) return RC_SINGULAR;
  if (shape.cls == QOR_MAT_DIAGONAL) {
    for (int32_t i = 0; i < n; ++i) {
      double d = a[at(i, i, n)];
      if (std::fabs(d) <= shape.tol) return RC_SINGULAR;
      for (int32_t j = 0; j < n; ++j) r[at(i, j, n)] = 0.0;
      r[at(i, i, n)] = 1.0 / d;
    }
    return RC_OK;
  }
  return invertTriangle(a, n, shape.cls == QOR_MAT_UPPER, shape.tol, r, work);
}

int32_t qorsolvekernel(const double* a, int32_t n, const QorMatShape& shape, const double* b,
                       int32_t m, double* x, double* copy, double* work) {
  copyDoubles(x, b, static_cast<int64_t>(n) * m);
  if (shape.cls == QOR_MAT_GENERAL) {
    return solveResult(qorlusolvefrom(a, copy, x, n, m, work, QOR_LU_SOLVE));
  }
  if (shape.tol <= DBL_MIN) return RC_SINGULAR;
  if (shape.cls == QOR_MAT_DIAGONAL) {
    for (int32_t i = 0; i < n; ++i) {
      double d = a[at(i, i, n)];
      if (std::fabs(d) <= shape.tol) return RC_SINGULAR;
      // By the reciprocal, not element by element.
      double inv = 1.0 / d;
      for (int32_t c = 0; c < m; ++c) x[at(i, c, m)] *= inv;
    }
    return RC_OK;
  }
  // Substitution tests the diagonal against DBL_MIN, not shape.tol: a 1e-15 beside a 1 is singular
  // in a diagonal matrix but is divided by in a triangular one.
  return substitute(a, n, shape.cls == QOR_MAT_UPPER, x, m);
}

int32_t qordetkernel(const double* a, int32_t n, const QorMatShape& shape, double* copy,
                     double* work, double* det) {
  *det = 0.0;
  if (shape.cls == QOR_MAT_GENERAL) {
    switch (qorlusolvefrom(a, copy, det, n, 0, work, QOR_LU_DET)) {
      case QOR_LU_OVERFLOW:
        return RC_FAILED;
      case QOR_LU_UNSCALABLE:
        return QOR_RC_UNSCALABLE;
      // A singular matrix is no error for a determinant, so it ends here with RC_OK.
      default:
        return RC_OK;
    }
  }
  if (shape.tol <= DBL_MIN) return RC_OK;
  double sign = 1.0;
  double logSum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double d = a[at(i, i, n)];
    if (d < 0.0) sign = -sign;
    if (std::fabs(d) <= shape.tol) return RC_OK;
    double l = std::log(std::fabs(d));
    // Checked before zexp can overflow: two elements of 1e200 give 460.5 + 460.5 = 921, so the
    // call fails with det still 0.
    if (logSum + l > kLogOverflow) return RC_FAILED;
    logSum += l;
  }
  *det = zexp(logSum) * sign;
  return RC_OK;
}

int32_t qorlogabsdetkernel(const double* a, int32_t n, const QorMatShape& shape, double* copy,
                           double* work, double* out) {
  // Set first, so every early return leaves a missing logarithm and sign 0; a singular matrix is
  // reported that way, with RC_OK.
  out[0] = zmissval();
  out[1] = 0.0;
  double logSum = 0.0;
  double sign = 0.0;
  if (shape.cls == QOR_MAT_GENERAL) {
    double signLog[2];
    const int32_t status = qorlulogdetfrom(a, copy, signLog, n, work);
    if (status == QOR_LU_UNSCALABLE) return QOR_RC_UNSCALABLE;
    if (status != QOR_LU_OK) return RC_OK;
    sign = signLog[0];
    logSum = signLog[1];
  } else if (shape.tol <= DBL_MIN || !diagonalLogDet(a, n, shape.tol, &logSum, &sign)) {
    return RC_OK;
  }
  out[0] = logSum;
  out[1] = sign;
  return RC_OK;
}

// Multiplies m x k by k x p, adding whole rows of b so that memory is read in order. c must not
// overlap a or b, since its rows are cleared before the factors are read. With k = 0 the result is
// all zeros.
int32_t qormatprod(double* c, const double* a, const double* b, int32_t m, int32_t k, int32_t p) {
  for (int32_t i = 0; i < m; ++i) {
    double* row = c + at(i, 0, p);
    for (int32_t j = 0; j < p; ++j) row[j] = 0.0;
    for (int32_t q = 0; q < k; ++q) {
      double f = a[at(i, q, k)];
      const double* brow = b + at(q, 0, p);
      for (int32_t j = 0; j < p; ++j) row[j] += f * brow[j];
    }
  }
  return m;
}

int32_t qormatpowexponent(double v, int32_t* k) {
  *k = 0;
  if (zismissing(v)) return RC_MISSING;
  // 2147483647.5 would truncate into range: the bound is on the value.
  if (v > 2147483647.0 || !zdtoi32(v, k) || *k < -1) {
    *k = 0;
    return RC_INDEXRANGE;
  }
  return RC_OK;
}

// Repeated squaring for k >= 0; the caller turns -1 into an inversion. w must hold two n x n
// arrays. For k = 6, the first loop makes w2 = a^2 and k = 3, r starts as a^2, then w2 becomes a^4
// and r = a^2 * a^4: three products. A nonzero status from prod ends the work at once, with r
// unfinished.
int32_t qormatpowkernel(double* r, const double* a, int32_t n, int32_t k, double* w,
                        QorMatProdFn* prod, void* ctx) {
  const int64_t nn = square(n);
  double* w1 = w;
  double* w2 = w + nn;
  auto multiply = [&](double* z, const double* x, const double* y) -> int32_t {
    if (prod != nullptr) return prod(ctx, z, x, y, n);
    qormatprod(z, x, y, n, n, n);
    return 0;
  };
  // Products read only the copies in w, so a is never handed to prod, which may bind its inputs to
  // a library.
  copyDoubles(w1, a, nn);
  if (k == 0) {
    setIdentity(r, n);
    return 0;
  }
  if (k == 1) {
    copyDoubles(r, a, nn);
    return 0;
  }
  if (k == 2) return multiply(r, w1, w1);
  int32_t status = 0;
  copyDoubles(w2, a, nn);
  while (k % 2 == 0) {
    if ((status = multiply(w1, w2, w2)) != 0) return status;
    copyDoubles(w2, w1, nn);
    k /= 2;
  }
  copyDoubles(r, w2, nn);
  for (;;) {
    k /= 2;
    if (k == 0) break;
    if ((status = multiply(w1, w2, w2)) != 0) return status;
    copyDoubles(w2, w1, nn);
    if (k % 2 == 1) {
      // The product may not write over its own factor, so r moves to w1, which is free once its
      // square is in w2.
      copyDoubles(w1, r, nn);
      if ((status = multiply(r, w1, w2)) != 0) return status;
    }
  }
  return 0;
}

// A missing base or exponent gives a missing result without counting as invalid. A failed power is
// counted and turns the code into RC_WARN, but the loop goes on. invalid is added to, so the
// caller sets its start.
int32_t qormatpowscalar(double a, const double* p, int64_t count, double missing, double* out,
                        int64_t* invalid) {
  int32_t rc = RC_OK;
  for (int64_t i = 0; i < count; ++i) {
    if (zismissing(a) || zismissing(p[i])) {
      out[i] = missing;
      continue;
    }
    int32_t err = 0;
    out[i] = zpowerr(a, p[i], &err);
    if (err != 0) {
      ++*invalid;
      rc = RC_WARN;
    }
  }
  return rc;
}

int32_t qorsweeppivotcheck(const double* pivots, int64_t count, int32_t m) {
  for (int64_t i = 0; i < count; ++i) {
    // Written as a negation so that a NaN, which fails both comparisons, is refused too.
    if (!(pivots[i] >= 1.0 && pivots[i] <= m)) return RC_INDEXRANGE;
  }
  return RC_OK;
}

bool qorsweepallpivots(const double* pivots, int64_t count, int32_t n) {
  if (count != n) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (pivots[i] != i + 1.0) return false;
  }
  return true;
}

// Compares all mirrored pairs before writing, so avg is untouched on false; a null avg asks for
// the test alone. The bound scales with the largest element: at 100, a pair may differ by about
// 1.05e-6.
bool qorsweepsymmetrize(const double* a, int32_t n, double* avg) {
  double maxabs = 0.0;
  for (int64_t i = 0; i < square(n); ++i) {
    double v = std::fabs(a[i]);
    if (v > maxabs) maxabs = v;
  }
  const double bound = maxabs * kSymmetryFactor;
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      if (std::fabs(a[at(i, j, n)] - a[at(j, i, n)]) > bound) return false;
    }
  }
  if (avg == nullptr) return true;
  copyDoubles(avg, a, square(n));
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      double lower = avg[at(i, j, n)];
      double upper = avg[at(j, i, n)];
      if (lower != upper) avg[at(i, j, n)] = avg[at(j, i, n)] = (lower + upper) * 0.5;
    }
  }
  return true;
}

bool qorsweepwork(int32_t rows, int32_t cols, int64_t* rowBytes, int64_t* colBytes) {
  bool ok = qordoublebytes(1, cols, rowBytes);
  return qordoublebytes(1, rows, colBytes) && ok;
}

// Sweeps r in place, one pivot at a time; null pivots means 1 to m, whatever count says. Rows (2,
// 1) and (1, 1) swept on pivot 1 become (0.5, 0.5) and (-0.5, 0.5). Sweeping the same pivot again
// undoes it, apart from rounding. A refused pivot leaves the earlier sweeps in r.
int32_t qorsweepkernel(double* r, int32_t rows, int32_t cols, const double* pivots, int64_t count,
                       double* rowbuf, double* colbuf) {
  const int32_t m = rows < cols ? rows : cols;
  if (pivots == nullptr) count = m;
  for (int64_t q = 0; q < count; ++q) {
    int32_t k = static_cast<int32_t>(q);
    if (pivots != nullptr) {
      if (!zdtoi32(pivots[q], &k) || k < 1 || k > m) return RC_INDEXRANGE;
      k -= 1;
    }
    double* rowK = r + at(k, 0, cols);
    // Row and column k are saved because the updates below need their values from before this
    // step.
    copyDoubles(rowbuf, rowK, cols);
    for (int32_t i = 0; i < rows; ++i) colbuf[i] = r[at(i, k, cols)];
    double d = rowbuf[k];
    // A pivot this small is not divided by: its row and column become zero and the sweep goes on
    // without an error.
    if (std::fabs(d) < QOR_SWEEP_PIVOT_MIN) {
      for (int32_t j = 0; j < cols; ++j) rowK[j] = 0.0;
      for (int32_t i = 0; i < rows; ++i) r[at(i, k, cols)] = 0.0;
      continue;
    }
    for (int32_t i = 0; i < rows; ++i) {
      if (i != k) zsafedaxpy(r + at(i, 0, cols), rowbuf, cols, -(colbuf[i] / d));
    }
    double inv = 1.0 / d;
    zscalecopy(rowK, rowbuf, cols, inv);
    zscalestore(r + k, cols, colbuf, rows, -inv);
    // Must come last: the column store has just put -d / d = -1 in this place.
    rowK[k] = inv;
  }
  return RC_OK;
}
