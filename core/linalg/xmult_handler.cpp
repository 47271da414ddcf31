// XMULT(A, B): the matrix product with every element accumulated in the
// extended-precision format of xmult_kernels.h.
#include <cstring>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/values.h"
#include "core/linalg/xmult_kernels.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"

int32_t qorbixmult(OpRec* op, CoreState* cs, int32_t code) {
  // The arithmetic must give 1 x 1 = 1 before it is trusted with a product.
  const double one = 1.0;
  double check = 0.0;
  if (qorxdot(&check, &one, &one, 1, 1) != 0 || check != 1.0) {
    hkMessage(178, 96);
    return RC_FAILED;
  }
  ValueDesc* a = op->narg >= 1 ? qoroparg(op, 1).value : nullptr;
  ValueDesc* b = op->narg >= 2 ? qoroparg(op, 2).value : nullptr;
  if (a == nullptr || b == nullptr) return RC_NOVALUE;
  // A scalar factor is the ordinary product's case.
  if ((a->rows == 1 && a->cols == 1) || (b->rows == 1 && b->cols == 1)) {
    return qoropmatmul(op, cs, code);
  }
  if (b->rows != a->cols) return RC_BADSHAPE;
  if (qorvalhasmiss(b) != 0 || qorvalhasmiss(a) != 0) return RC_MISSING;
  double* c = qorresnum(-1, a->rows, b->cols);
  if (c == nullptr) return RC_NOMEM;
  if (qorxmultmat(c, static_cast<const double*>(a->data), static_cast<const double*>(b->data), a->rows,
                  a->cols, b->cols) != 0) {
    char name[32];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "XMULT", 5);
    hkMessage(176, 46, name);
    return RC_FAILED;
  }
  return RC_OK;
}
