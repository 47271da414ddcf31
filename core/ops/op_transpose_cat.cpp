// The numeric transpose and the horizontal and vertical concatenations.
#include <cstring>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "host/hostblock.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"

namespace {

// Largest row or column count of a result, whose dimensions are int32_t. Totals are summed in
// int64_t, so one beyond the limit is caught before it is narrowed.
constexpr int64_t kDimLimit = 2147483647;

const double* cells(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// An argument of a concatenation that takes part: one with a value and
// elements (an argument without a value has 0 rows and columns).
bool present(const ValueDesc* v) { return v != nullptr && v->rows > 0 && v->cols > 0; }

}  // namespace

// Element (i, j) of the row-major x goes to place j * rows + i of the result. For a 2 x 3 x,
// element (0, 2) at a[2] lands in r[2 * 2 + 0] = r[4].
int32_t qoroptransp(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qoroparg(op, 1).value;
  int32_t rows = x->rows;
  int32_t cols = x->cols;
  double* r = qorresnum(-1, cols, rows);
  if (r == nullptr) return RC_NOMEM;
  const double* a = cells(x);
  // A single row or column has the same storage order in both shapes, so one block copy does.
  if (rows == 1 || cols == 1) {
    std::memcpy(r, a, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(double));
    return RC_OK;
  }
  for (int32_t i = 0; i < rows; ++i) {
    const double* row = a + static_cast<int64_t>(i) * cols;
    for (int32_t j = 0; j < cols; ++j) r[static_cast<int64_t>(j) * rows + i] = row[j];
  }
  return RC_OK;
}

// Works in two passes: the first checks the shapes and adds up the columns before a result is
// allocated, the second copies.
int32_t qorophcat(OpRec* op, CoreState*, int32_t) {
  if (op->narg < 1) return RC_NOVALUE;
  int32_t rows = -1;
  int64_t total = 0;
  for (int32_t k = 1; k <= op->narg; ++k) {
    const ValueDesc* v = qoroparg(op, k).value;
    // An argument without columns is passed over before its rows are compared, so it cannot cause
    // RC_BADSHAPE. While rows is -1, no argument has set the common row count yet.
    if (v == nullptr || v->cols <= 0) continue;
    if (rows < 0) {
      rows = v->rows;
    } else if (v->rows != rows) {
      return RC_BADSHAPE;
    }
    total += v->cols;
    if (total > kDimLimit) return RC_TOOLARGE;
  }
  if (total == 0 || rows <= 0) return RC_NOVALUE;
  double* r = qorresnum(-1, rows, static_cast<int32_t>(total));
  if (r == nullptr) return RC_NOMEM;
  // The result is row-major, so each of its rows is put together from row i of every argument in
  // turn, and r simply runs on. A 2 x 1 and a 2 x 2 argument give one cell, then two, for each
  // row.
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t k = 1; k <= op->narg; ++k) {
      const ValueDesc* v = qoroparg(op, k).value;
      if (!present(v)) continue;
      size_t n = static_cast<size_t>(v->cols);
      std::memcpy(r, cells(v) + static_cast<int64_t>(i) * v->cols, n * sizeof(double));
      r += n;
    }
  }
  return RC_OK;
}

// Row-major storage lets whole arguments be appended as blocks, without a loop over rows.
int32_t qoropvcat(OpRec* op, CoreState* cs, int32_t) {
  // Cleared before any return, so that it is 1 only when the in-place path below was taken.
  op->moveArg = 0;
  if (op->narg < 1) return RC_NOVALUE;
  int32_t cols = -1;
  int64_t total = 0;
  for (int32_t k = 1; k <= op->narg; ++k) {
    const ValueDesc* v = qoroparg(op, k).value;
    if (v == nullptr || v->rows <= 0) continue;
    if (cols < 0) {
      cols = v->cols;
    } else if (v->cols != cols) {
      return RC_BADSHAPE;
    }
    total += v->rows;
    if (total > kDimLimit) return RC_TOOLARGE;
  }
  if (total == 0 || cols <= 0) return RC_NOVALUE;
  size_t rowBytes = static_cast<size_t>(cols) * sizeof(double);

  // x = x // y ...: extend x's own block where it lies, keeping its rows.
  ValueDesc* first = qoroparg(op, 1).value;
  // The result slot must hold the very descriptor of argument 1, and there must be rows to append.
  // The growth is tried last, because it changes the heap; unless it returns the same address, the
  // copying path runs.
  if (op->nres >= 1 && first != nullptr && first == op->slots[0].value && first->rows >= 1 &&
      total > first->rows && first->data != nullptr && cs->workHeap != nullptr &&
      hkHeapGrow(cs->workHeap, first->data, static_cast<uint64_t>(total) * rowBytes) == first->data) {
    op->moveArg = 1;
    auto* base = static_cast<char*>(first->data);
    size_t at = static_cast<size_t>(first->rows) * rowBytes;
    // Later arguments may be x itself: its rows are still the old count here.
    for (int32_t k = 2; k <= op->narg; ++k) {
      const ValueDesc* v = qoroparg(op, k).value;
      if (!present(v)) continue;
      size_t n = static_cast<size_t>(v->rows) * rowBytes;
      std::memcpy(base + at, v->data, n);
      at += n;
    }
    // The row count changes only after the last copy. For x = x // x with a 2 x 3 x, rowBytes is
    // 24, the block grows to 96 bytes, 48 bytes are copied to offset 48, and only then does rows
    // become 4.
    first->rows = static_cast<int32_t>(total);
    return RC_OK;
  }

  auto* r = reinterpret_cast<char*>(qorresnum(-1, static_cast<int32_t>(total), cols));
  if (r == nullptr) return RC_NOMEM;
  for (int32_t k = 1; k <= op->narg; ++k) {
    const ValueDesc* v = qoroparg(op, k).value;
    if (!present(v)) continue;
    size_t n = static_cast<size_t>(v->rows) * rowBytes;
    std::memcpy(r, v->data, n);
    r += n;
  }
  return RC_OK;
}
