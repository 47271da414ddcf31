// Matrix constructors: DIAG, VECDIAG, I, DO, J and TRACE.
#include <cmath>
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

// DO's count factor, the double 1.000000000001 (bits 0x3FF0000000001198):
// it keeps a stop reached by accumulated steps from being lost to rounding.
constexpr double kDoFactor = 1.000000000001;
// Pins the exact bits, since a literal that converted differently could change the number of
// elements DO returns.
static_assert(std::bit_cast<uint64_t>(kDoFactor) == 0x3FF0000000001198ull);

// The largest 32-bit column count; DO compares against it as a double, before converting.
constexpr double kMaxCount = 2147483647.0;

// Makes the result an empty matrix: no data, no rows, columns or length.
void emptyResult(CoreState* cs) {
  // Slot 0 holds the operation's result, and its old value is released before the fields are
  // reset.
  ValueDesc* r = cs->slots[0];
  qorvalrelease(r);
  r->rows = 0;
  r->cols = 0;
  r->elemLen = 0;
  r->type = VT_UNDEFINED;
}

}  // namespace

// A square argument keeps its diagonal and loses the rest; a row or column vector is spread along
// the diagonal of a new square matrix. Any other shape is refused.
int32_t qorbidiag(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  int32_t big = x->rows > x->cols ? x->rows : x->cols;
  int32_t small = x->rows > x->cols ? x->cols : x->rows;
  if (big != small && small != 1) return RC_NOTSQUARE;
  double* r = qorresnum(-1, big, big);
  if (r == nullptr) return RC_NOMEM;
  std::memset(r, 0, static_cast<size_t>(big) * static_cast<size_t>(big) * sizeof(double));
  const double* a = qornumdata(x);
  // A square argument's diagonal is at stride ncol + 1, a vector's at 1.
  int64_t stride = big == small ? static_cast<int64_t>(x->cols) + 1 : 1;
  // For order 3 the targets are cells 0, 4 and 8. A 3 x 3 argument is read at the same cells, a
  // vector at 0, 1 and 2.
  for (int64_t i = 0; i < big; ++i) r[i * (big + 1)] = a[i * stride];
  return RC_OK;
}

// The argument need not be square: the shorter side gives the length, so a 2 x 3 matrix yields its
// cells 0 and 4 as a column.
int32_t qorbivecdiag(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  int32_t n = x->rows < x->cols ? x->rows : x->cols;
  double* r = qorresnum(-1, n, 1);
  if (r == nullptr) return RC_NOMEM;
  const double* a = qornumdata(x);
  for (int64_t i = 0; i < n; ++i) r[i] = a[i * (static_cast<int64_t>(x->cols) + 1)];
  return RC_OK;
}

int32_t qorbii(OpRec* op, CoreState*, int32_t) {
  int32_t n = 0;
  if (int32_t rc = qorscalarint(qorargat(op, 1), &n); rc != RC_OK) return rc;
  if (n < 1) return RC_INDEXRANGE;
  double* r = qorresnum(-1, n, n);
  if (r == nullptr) return RC_NOMEM;
  std::memset(r, 0, static_cast<size_t>(n) * static_cast<size_t>(n) * sizeof(double));
  for (int64_t i = 0; i < n; ++i) r[i * (static_cast<int64_t>(n) + 1)] = 1.0;
  return RC_OK;
}

int32_t qorbido(OpRec* op, CoreState* cs, int32_t) {
  const ValueDesc* start = qorargat(op, 1);
  const ValueDesc* stop = qorargat(op, 2);
  const ValueDesc* inc = qorargat(op, 3);
  if (!qorisscalar(start) || !qorisscalar(stop)) return RC_NOTSCALAR;
  double a = qornumdata(start)[0];
  double b = qornumdata(stop)[0];
  if (zismissing(a) || zismissing(b)) return RC_MISSING;
  if (!qorisscalar(inc)) return RC_NOTSCALAR;
  double h = qornumdata(inc)[0];
  if (zismissing(h)) return RC_MISSING;
  if (h == 0.0) return RC_INDEXRANGE;
  // Counts the start plus the whole steps to stop. From 0 to 0.3 by 0.1 the plain quotient falls
  // just below 3 and would give 3 elements; the factor lifts it just above, giving 4.
  double count = std::floor(1.0 + (b - a) * kDoFactor / h);
  // Written as a negated test so that a NaN count is also treated as empty. Steps leading away
  // from stop end here: 5 to 1 by 1 counts to below zero.
  if (!(count > 0.0)) {
    emptyResult(cs);
    return RC_OK;
  }
  if (count > kMaxCount) return RC_TOOLARGE;
  int32_t n = 0;
  zdtoi32(count, &n);
  double* r = qorresnum(-1, 1, n);
  if (r == nullptr) return RC_NOMEM;
  double v = a;
  r[0] = v;
  // Values come from repeated addition, so rounding builds up along the row; computing a + i * h
  // instead would change the low bits of the results.
  for (int32_t i = 1; i < n; ++i) {
    v += h;
    r[i] = v;
  }
  // The factor may admit one step past stop; the last element is held at it.
  if (h > 0.0) {
    // Three additions of 0.1 give slightly more than 0.3, and this puts the last element back to
    // exactly 0.3.
    if (r[n - 1] > b) r[n - 1] = b;
  } else if (r[n - 1] < b) {
    r[n - 1] = b;
  }
  return RC_OK;
}

// Columns default to the number of rows and the fill value to 1. A character fill gives a
// character matrix of the same element length.
int32_t qorbij(OpRec* op, CoreState*, int32_t) {
  int32_t rows = 0;
  int32_t cols = 0;
  if (int32_t rc = qorscalarint(qorargat(op, 1), &rows); rc != RC_OK) return rc;
  const ValueDesc* c = qorargat(op, 2);
  if (c != nullptr) {
    if (int32_t rc = qorscalarint(c, &cols); rc != RC_OK) return rc;
  } else {
    cols = rows;
  }
  if (rows < 1 || cols < 1) return RC_INDEXRANGE;
  const ValueDesc* v = qorargat(op, 3);
  if (v != nullptr && !qorisscalar(v)) return RC_NOTSCALAR;
  // A 64-bit product, since two valid 32-bit dimensions can multiply past 32 bits.
  int64_t n = static_cast<int64_t>(rows) * cols;
  if (v != nullptr && v->type == VT_CHARACTER) {
    int32_t len = static_cast<int32_t>(v->elemLen);
    char* r = qorreschar(-1, rows, cols, len);
    if (r == nullptr) return RC_NOMEM;
    for (int64_t i = 0; i < n; ++i) std::memcpy(r + i * len, v->data, static_cast<size_t>(len));
    return RC_OK;
  }
  double fill = v != nullptr ? qornumdata(v)[0] : 1.0;
  double* r = qorresnum(-1, rows, cols);
  if (r == nullptr) return RC_NOMEM;
  for (int64_t i = 0; i < n; ++i) r[i] = fill;
  return RC_OK;
}

int32_t qorbitrace(OpRec* op, CoreState* cs, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  if (x->rows != x->cols) return RC_NOTSQUARE;
  const double* a = qornumdata(x);
  double sum = 0.0;
  for (int64_t i = 0; i < x->rows; ++i) {
    double d = a[i * (static_cast<int64_t>(x->cols) + 1)];
    // One missing diagonal element makes the whole trace missing; missing values off the diagonal
    // are not looked at.
    if (zismissing(d)) {
      sum = cs->missingValue;
      break;
    }
    sum += d;
  }
  double* r = qorresnum(1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  *r = sum;
  return RC_OK;
}
