// MOVE, the copy of a value that an assignment of a bare name or a literal
// compiles to (both dispatch tables).
#include <cstring>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"

int32_t qoropmove(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* x = op->narg >= 1 ? qoroparg(op, 1).value : nullptr;
  ValueDesc* result = cs->slots[0];
  // A table or list counts by its object (its rows and columns are not counts).
  if (x == nullptr || (x->handle == nullptr && (x->rows <= 0 || x->data == nullptr))) {
    qorvalclear(result);
    return RC_OK;
  }
  if (x->handle != nullptr) {
    int32_t rc = qorwcopy(x, result);
    return rc == 1 ? RC_NOMEM : rc;
  }
  size_t bytes;
  void* data;
  if (x->type == VT_CHARACTER) {
    data = qorreschar(-1, x->rows, x->cols, static_cast<int32_t>(x->elemLen));
    bytes = static_cast<size_t>(x->rows) * static_cast<size_t>(x->cols) * x->elemLen;
  } else {
    data = qorresnum(-1, x->rows, x->cols);
    bytes = static_cast<size_t>(x->rows) * static_cast<size_t>(x->cols) * sizeof(double);
  }
  if (data == nullptr) return RC_NOMEM;
  result->storeFlags = x->storeFlags;
  std::memcpy(data, x->data, bytes);
  return RC_OK;
}
