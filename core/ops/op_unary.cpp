// Unary minus, logical not, the index range i:j and the two direct
// products (numeric table).
#include <bit>
#include <cmath>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/values.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

// Held as a double so that products of two dimensions can be formed and compared in floating
// point, where they cannot overflow as int32_t would.
constexpr double kDimLimit = 2147483647.0;
// The allowance by which i:j may reach past j.
constexpr double kRangeAllowance = 1.00001;
// The sign bit of a 64-bit IEEE double.
constexpr uint64_t kSignBit = 0x8000000000000000ull;

const double* cells(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// Widened before the multiplication, since rows times columns may exceed int32_t.
int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

bool scalar(const ValueDesc* v) { return v->rows == 1 && v->cols == 1; }

}  // namespace

int32_t qoropneg(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qoroparg(op, 1).value;
  double* r = qorresnum(1, x->rows, x->cols);
  if (r == nullptr) return RC_NOMEM;
  const double* a = cells(x);
  int64_t n = elements(x);
  for (int64_t i = 0; i < n; ++i) {
    // A missing value is copied as it is, because flipping its sign bit would change its bit
    // pattern. For the rest only the sign changes, so 0 becomes -0.
    r[i] = zismissing(a[i]) ? a[i] : std::bit_cast<double>(std::bit_cast<uint64_t>(a[i]) ^ kSignBit);
  }
  return RC_OK;
}

int32_t qoropnot(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qoroparg(op, 1).value;
  double* r = qorresnum(1, x->rows, x->cols);
  if (r == nullptr) return RC_NOMEM;
  const double* a = cells(x);
  int64_t n = elements(x);
  // A missing value counts as false, so its negation is 1, as for 0; the result never holds a
  // missing value.
  for (int64_t i = 0; i < n; ++i) r[i] = zismissing(a[i]) || a[i] == 0.0 ? 1.0 : 0.0;
  return RC_OK;
}

// Builds a 1 x n row that starts at i and moves by 1 towards j, downwards when i is greater. The
// endpoints need not be whole numbers.
int32_t qoropidxrange(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qoroparg(op, 1).value;
  const ValueDesc* y = qoroparg(op, 2).value;
  if (!scalar(x) || !scalar(y)) return RC_NOTSCALAR;
  double i = cells(x)[0];
  double j = cells(y)[0];
  if (zismissing(i) || zismissing(j)) return RC_MISSING;
  double step = i > j ? -1.0 : 1.0;
  // The 1 in the allowance counts the starting element, and the small rest absorbs rounding error
  // in the endpoints. 5:2 gives floor(4.00001) = 4 elements, 5 4 3 2; 1:3.7 gives floor(3.70001) =
  // 3, namely 1 2 3.
  double count = i > j ? std::floor(kRangeAllowance + i - j) : std::floor(j + (kRangeAllowance - i));
  int64_t n = 0;
  // A count that does not convert is treated as too large, and the test comes before the count is
  // narrowed to int32_t.
  if (!zdtoi64(count, &n) || n > static_cast<int64_t>(kDimLimit)) return RC_TOOLARGE;
  double* r = qorresnum(-1, 1, static_cast<int32_t>(n));
  if (r == nullptr) return RC_NOMEM;
  // Each element is computed from i rather than from its predecessor, so rounding errors do not
  // build up along the range.
  for (int64_t k = 0; k < n; ++k) r[k] = i + static_cast<double>(k) * step;
  return RC_OK;
}

// Each element of x is replaced by itself times the whole of y. The loop order i, k, j, l visits
// the result in storage order, so r only advances: {2 3} with {1 10} gives 2 20 3 30.
int32_t qoropkron(OpRec* op, CoreState* cs, int32_t) {
  const ValueDesc* x = qoroparg(op, 1).value;
  const ValueDesc* y = qoroparg(op, 2).value;
  int32_t r1 = x->rows, c1 = x->cols, r2 = y->rows, c2 = y->cols;
  if (static_cast<double>(r1) * r2 > kDimLimit || static_cast<double>(c1) * c2 > kDimLimit) {
    return RC_TOOLARGE;
  }
  double* r = qorresnum(-1, r1 * r2, c1 * c2);
  if (r == nullptr) return RC_NOMEM;
  const double* a = cells(x);
  const double* b = cells(y);
  double missing = cs->missingValue;
  for (int32_t i = 0; i < r1; ++i) {
    for (int32_t k = 0; k < r2; ++k) {
      const double* brow = b + static_cast<int64_t>(k) * c2;
      for (int32_t j = 0; j < c1; ++j) {
        double f = a[static_cast<int64_t>(i) * c1 + j];
        // A missing element of x makes its whole run of c2 results missing, even where y holds 0.
        if (zismissing(f)) {
          for (int32_t l = 0; l < c2; ++l) *r++ = missing;
          continue;
        }
        for (int32_t l = 0; l < c2; ++l) *r++ = zismissing(brow[l]) ? missing : f * brow[l];
      }
    }
  }
  return RC_OK;
}

// Row i of the result holds every product of an element of row i of x with one of row i of y: rows
// {1 2} and {3 4} give 3 4 6 8. Unlike qoropkron, it refuses missing values instead of carrying
// them through. The order of the checks decides which status is returned when several apply.
int32_t qoroprowkron(OpRec* op, CoreState*, int32_t) {
  ValueDesc* x = qoroparg(op, 1).value;
  ValueDesc* y = qoroparg(op, 2).value;
  if (x->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (qorvalhasmiss(x) != 0) return RC_MISSING;
  if (y->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (y->rows != x->rows) return RC_BADSHAPE;
  if (qorvalhasmiss(y) != 0) return RC_MISSING;
  int32_t rows = x->rows, c1 = x->cols, c2 = y->cols;
  if (static_cast<double>(c1) * c2 > kDimLimit) return RC_TOOLARGE;
  double* r = qorresnum(-1, rows, c1 * c2);
  if (r == nullptr) return RC_NOMEM;
  const double* a = cells(x);
  const double* b = cells(y);
  for (int32_t i = 0; i < rows; ++i) {
    const double* arow = a + static_cast<int64_t>(i) * c1;
    const double* brow = b + static_cast<int64_t>(i) * c2;
    for (int32_t k = 0; k < c1; ++k) {
      for (int32_t l = 0; l < c2; ++l) *r++ = arow[k] * brow[l];
    }
  }
  return RC_OK;
}
