// Reductions written in place of a subscript: x[+], x[op, ], x[op, v],
// x[ , op], x[w, op] and x[op1, op2] of numeric matrices.
#include <cstdint>
#include <cstring>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/ops/subreduce.h"
#include "core/ops/subscript_index.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

// The operation codes carried by subscript markers; kStart is indexed by them, so the two must
// stay in step.
enum ReductionCode : int32_t {
  RED_SUM = 1,
  RED_PROD = 2,
  RED_MAX = 3,
  RED_MIN = 4,
  RED_MAXPOS = 5,
  RED_MINPOS = 6,
  RED_MEAN = 7,
  RED_SSQ = 8,
};

// The largest finite double. Maximum and minimum searches start from its negative and from itself,
// so RED_MAX over nothing but missing values returns -kLargest, not a missing value.
constexpr double kLargest = 1.7976931348623157e308;
// Starting values by code (index 0 unused).
constexpr double kStart[] = {0.0, 0.0, 1.0, -kLargest, kLargest, -kLargest, kLargest, 0.0, 0.0};

// A marker slot stores its operation code in the pointer field itself, so the value is read as a
// number and must not be dereferenced.
int32_t markerCode(const OperandSlot& s) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.value)));
}

double startOf(int32_t code) { return code >= 1 && code <= RED_SSQ ? kStart[code] : 0.0; }

// One running reduction.
struct Acc {
  double value = 0.0;
  int64_t count = 0;  // RED_MEAN: non-missing elements; else elements used
  int64_t pos = 0;    // position codes: 0-based position of the extreme
};

// Must run before the first add: a default Acc starts at 0, which is wrong for products and for
// the extremes.
void start(Acc& a, int32_t code) { a = Acc{startOf(code), 0, 0}; }

// Missing values are skipped for every code, so they change neither the value nor the count. The
// position codes compare strictly, so the first of equal extremes wins: {3 7 7} keeps position 1,
// reported as 2.
inline void add(Acc& a, int32_t code, double v, int64_t p) {
  if (zismissing(v)) return;
  switch (code) {
    case RED_SUM: a.value += v; break;
    case RED_PROD: a.value *= v; break;
    case RED_MAX: if (v > a.value) a.value = v; break;
    case RED_MIN: if (v < a.value) a.value = v; break;
    case RED_MAXPOS: if (v > a.value) { a.value = v; a.pos = p; } break;
    case RED_MINPOS: if (v < a.value) { a.value = v; a.pos = p; } break;
    case RED_MEAN: a.value += v; ++a.count; break;
    case RED_SSQ: a.value += v * v; break;
    default: break;
  }
}

const double* cells(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// A 0-based column of index element v: truncated, then reduced by 1.
bool columnOf(double v, int32_t cols, int64_t* c) {
  int64_t t = 0;
  if (zismissing(v) || !zdtoi64(v, &t)) return false;
  *c = t - 1;
  // An index of 0.5 truncates to 0 and is refused as column -1.
  return *c >= 0 && *c < cols;
}

// A 0-based row of index element v: reduced by 1, then truncated.
bool rowOf(double v, int32_t rows, int64_t* r) {
  // Subtracting first changes the result below 1: 0.5 becomes -0.5, truncates to 0 and selects the
  // first row, where columnOf refuses it.
  if (zismissing(v) || !zdtoi64(v - 1.0, r)) return false;
  return *r >= 0 && *r < rows;
}

// Also false for an empty matrix, whose smaller dimension is 0, so code past this test has at
// least one element.
bool isVector(const ValueDesc* v) { return (v->rows < v->cols ? v->rows : v->cols) == 1; }

int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

// Work memory of one Acc per result column, given back on every exit.
struct AccRow {
  void* block = nullptr;
  AccRow() = default;
  AccRow(const AccRow&) = delete;
  AccRow& operator=(const AccRow&) = delete;
  ~AccRow() { qortmpfree(&block); }
  Acc* make(int64_t n) {
    return static_cast<Acc*>(qortmpget(&block, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(Acc))));
  }
};

// op over the rows of each column of x (all columns, or the 0-based columns
// sel): out[j] for result column j; one pass over x in storage order.
int32_t columnReductions(const ValueDesc* x, int32_t code, const int64_t* sel, int64_t n, double* out,
                         double missing) {
  AccRow work;
  Acc* acc = work.make(n);
  if (acc == nullptr) return RC_NOMEM;
  for (int64_t j = 0; j < n; ++j) start(acc[j], code);
  const double* a = cells(x);
  for (int32_t i = 0; i < x->rows; ++i) {
    const double* row = a + static_cast<int64_t>(i) * x->cols;
    // Each result column has its own accumulator, so a column selected twice is simply reduced
    // twice. The row number is the position that the position codes record.
    for (int64_t j = 0; j < n; ++j) add(acc[j], code, row[sel != nullptr ? sel[j] : j], i);
  }
  // The accumulator keeps a count and a position apart, but qorsubfinal takes one argument for
  // both, so the code decides which is passed.
  for (int64_t j = 0; j < n; ++j) out[j] = qorsubfinal(code, acc[j].value, code == RED_MEAN ? acc[j].count : acc[j].pos, missing);
  return RC_OK;
}

// Reads cols consecutive cells, so it also serves a whole matrix passed as one long row, or a row
// of column results.
double rowReduction(const double* row, int32_t cols, int32_t code, double missing) {
  Acc acc;
  start(acc, code);
  for (int32_t j = 0; j < cols; ++j) add(acc, code, row[j], j);
  return qorsubfinal(code, acc.value, code == RED_MEAN ? acc.count : acc.pos, missing);
}

}  // namespace

// Turns a finished accumulator into the reported value: positions become 1-based, and a mean
// divides by its non-missing count. For {2 . 4} that is 6 / 2 = 3; with no usable element the mean
// is the missing value, while a sum gives 0 and a product 1.
double qorsubfinal(int32_t code, double acc, int64_t countOrPos, double missing) {
  switch (code) {
    case RED_SUM: case RED_PROD: case RED_MAX: case RED_MIN: case RED_SSQ:
      return acc;
    case RED_MAXPOS: case RED_MINPOS:
      return static_cast<double>(countOrPos + 1);
    case RED_MEAN:
      return countOrPos > 0 ? acc / static_cast<double>(countOrPos) : missing;
    default:
      return 0.0;
  }
}

// Chooses the form by the number of operands and by which subscript is a marker. An operator in
// the row place reduces down the rows and leaves a row of column results; one in the column place
// reduces across the columns and leaves a column of row results.
int32_t qoropsubreduce(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* x = qoroparg(op, 1).value;
  if (x->type != VT_NUMERIC) return qorhdlnocharmsg(op, cs, OP_SUBREDUCE);
  double missing = cs->missingValue;
  int32_t rows = x->rows;
  int32_t cols = x->cols;

  // One subscript reduces all elements in row order, so a maximum at row 2, column 1 of a 2 x 3
  // matrix has position 4.
  if (op->narg < 3) {
    const OperandSlot& s = qoroparg(op, 2);
    double* r = qorresnum(1, 1, 1);
    if (r == nullptr) return RC_NOMEM;
    *r = rowReduction(cells(x), rows * cols, markerCode(s), missing);
    return RC_OK;
  }

  const OperandSlot& rs = qoroparg(op, 2);
  const OperandSlot& cl = qoroparg(op, 3);
  bool rowMarker = qorslotismarker(rs);
  bool colMarker = qorslotismarker(cl);

  if (rowMarker && colMarker) {
    // op1 over the rows of each column, then op2 over the usable column results.
    double* r = qorresnum(-1, 1, 1);
    if (r == nullptr) return RC_NOMEM;
    // The holder is used here only to release the block on every return; it carries doubles, not
    // Acc records.
    AccRow work;
    auto* colResults = static_cast<double*>(qortmpget(&work.block, (cols > 0 ? cols : 1) * static_cast<int64_t>(sizeof(double))));
    if (colResults == nullptr) return RC_NOMEM;
    // For x = {1 2, 3 4}, a sum over the rows and then a maximum gives the column results 4 and 6,
    // then 6. A column whose mean is missing is skipped by the second reduction.
    int32_t rc = columnReductions(x, markerCode(rs), nullptr, cols, colResults, missing);
    if (rc != RC_OK) return rc;
    *r = rowReduction(colResults, cols, markerCode(cl), missing);
    return RC_OK;
  }

  if (rowMarker) {
    int32_t code = markerCode(rs);
    if (qorslotomitted(cl)) {
      double* r = qorresnum(-1, 1, cols);
      if (r == nullptr) return RC_NOMEM;
      return columnReductions(x, code, nullptr, cols, r, missing);
    }
    const ValueDesc* v = cl.value;
    int64_t n = elements(v);
    double* r = qorresnum(-1, 1, static_cast<int32_t>(n));
    if (r == nullptr) return RC_NOMEM;
    if (v->type != VT_NUMERIC) return RC_NOTNUMERIC;
    if (!isVector(v)) return RC_NOTSCALAR;
    AccRow work;
    auto* sel = static_cast<int64_t*>(qortmpget(&work.block, n * static_cast<int64_t>(sizeof(int64_t))));
    if (sel == nullptr) return RC_NOMEM;
    for (int64_t j = 0; j < n; ++j) {
      // All selected columns are checked before any reduction starts, so one bad index rejects the
      // whole request.
      if (!columnOf(cells(v)[j], cols, &sel[j])) return RC_INDEXRANGE;
    }
    return columnReductions(x, code, sel, n, r, missing);
  }

  // The row subscript is no marker from here on, so the operator comes from the column one.
  int32_t code = markerCode(cl);
  if (qorslotomitted(rs)) {
    double* r = qorresnum(-1, rows, 1);
    if (r == nullptr) return RC_NOMEM;
    // Each row is contiguous in storage, so it is reduced in place without a work row.
    for (int32_t i = 0; i < rows; ++i) r[i] = rowReduction(cells(x) + static_cast<int64_t>(i) * cols, cols, code, missing);
    return RC_OK;
  }
  const ValueDesc* w = rs.value;
  int64_t n = elements(w);
  double* r = qorresnum(-1, static_cast<int32_t>(n), 1);
  if (r == nullptr) return RC_NOMEM;
  if (w->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (!isVector(w)) return RC_NOTSCALAR;
  for (int64_t i = 0; i < n; ++i) {
    int64_t row = 0;
    // Rows are checked as they are reached, so results for earlier rows are already stored when a
    // bad index ends the loop.
    if (!rowOf(cells(w)[i], rows, &row)) return RC_INDEXRANGE;
    r[i] = rowReduction(cells(x) + row * cols, cols, code, missing);
  }
  return RC_OK;
}
