// The matrix product and the two transposed products that the linker fuses
// from a transpose followed by a product (numeric table).
#include "core/link/handlers.h"
#include "core/linalg/linalg_kernels.h"
#include "core/step/memory.h"
#include "core/ops/product_kernels.h"
#include "core/step/values.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"

namespace {

bool scalar(const ValueDesc* v) { return v->rows == 1 && v->cols == 1; }

const double* cells(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// A product with a 1 x 1 operand: s # m over the other operand, transposed
// first when the operation transposes that operand.
int32_t scaleProduct(CoreState* cs, int32_t code, const ValueDesc* x, const ValueDesc* y) {
  bool xs = scalar(x);
  const ValueDesc* m = xs ? y : x;
  double s = xs ? cells(x)[0] : cells(y)[0];
  // Only the non-scalar operand matters. With y scalar, x` * y returns x transposed, so a 2 x 3 x
  // gives 3 x 2; with x scalar, x * y` transposes y. In the other pairings the scalar is the
  // transposed one, which changes nothing.
  bool transposed = (code == OP_TRANSMUL && !xs) || (code == OP_MULTRANS && xs);
  int32_t rows = transposed ? m->cols : m->rows;
  int32_t cols = transposed ? m->rows : m->cols;
  double* r = qorresnum(1, rows, cols);
  if (r == nullptr) return RC_NOMEM;
  // Unlike the full products, this path does not refuse missing values: the kernels get the
  // missing value and the zeroMiss setting instead.
  bool zm = cs->zeroMiss != 0;
  if (transposed) {
    qorscaletransposedkernel(r, s, cells(m), m->rows, m->cols, cs->missingValue, zm);
  } else {
    qorscalekernel(r, s, cells(m), static_cast<int64_t>(m->rows) * m->cols, cs->missingValue, zm);
  }
  return RC_OK;
}

}  // namespace

int32_t qoropmatmul(OpRec* op, CoreState* cs, int32_t code) {
  ValueDesc* x = qoroparg(op, 1).value;
  ValueDesc* y = qoroparg(op, 2).value;
  // Tested before the shapes, so a 1 x 1 operand combines with a matrix of any size: 1 x 1 times 4
  // x 3 gives 4 x 3, although 1 and 4 do not conform.
  if (scalar(x) || scalar(y)) return scaleProduct(cs, code, x, y);
  if (x->cols != y->rows) return RC_BADSHAPE;
  double* r = qorresnum(1, x->rows, y->cols);
  if (r == nullptr) return RC_NOMEM;
  // A single missing value in either operand rejects the whole product.
  if (qorvalhasmiss(x) != 0 || qorvalhasmiss(y) != 0) return RC_MISSING;
  qormatprod(r, cells(x), cells(y), x->rows, x->cols, y->cols);
  return RC_OK;
}

int32_t qoroptransmul(OpRec* op, CoreState* cs, int32_t code) {
  ValueDesc* x = qoroparg(op, 1).value;
  ValueDesc* y = qoroparg(op, 2).value;
  if (scalar(x) || scalar(y)) return scaleProduct(cs, code, x, y);
  bool trans = code == OP_TRANSMUL;
  // The shared dimension is the rows for x` * y and the columns for x * y`.
  if (trans ? x->rows != y->rows : x->cols != y->cols) return RC_BADSHAPE;
  if (qorvalhasmiss(y) != 0 || qorvalhasmiss(x) != 0) return RC_MISSING;
  // Operands sharing one data block make the product symmetric, and the kernels for that case take
  // only x and its shape. A 5 x 3 x gives a 3 x 3 x` * x.
  bool same = x->data == y->data;
  int32_t rows = trans ? x->cols : x->rows;
  int32_t cols = trans ? y->cols : y->rows;
  double* r = qorresnum(1, rows, cols);
  if (r == nullptr) return RC_NOMEM;
  if (trans) {
    if (same) {
      qortransmulsymkernel(r, cells(x), x->rows, x->cols);
    } else {
      qortransmulkernel(r, cells(x), cells(y), x->rows, x->cols, y->cols);
    }
  } else if (same) {
    qormultranssymkernel(r, cells(x), x->rows, x->cols);
  } else {
    qormultranskernel(r, cells(x), cells(y), x->rows, y->rows, x->cols);
  }
  return RC_OK;
}
