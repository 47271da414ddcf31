// Subscript extraction x[i], x[r, c], x[i:j], x[i:j, c], x[r, i:j] of
// numeric and character matrices (both tables).
#include "core/link/handlers.h"
#include "core/lists/lists.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/ops/subscript_gather.h"
#include "core/ops/subscript_index.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"

namespace {

// One index of the subscript as written: a slot (null or unnamed for an
// omitted index), or the two endpoints of a fused range.
struct IndexArg {
  const OperandSlot* slot = nullptr;
  const OperandSlot* last = nullptr;  // set for a range
};

struct Form {
  bool oneIndex = false;
  IndexArg row;  // the only index of the one-index form
  IndexArg col;
};

Form formOf(OpRec* op, int32_t code) {
  Form f;
  auto arg = [op](int32_t k) -> const OperandSlot* { return k <= op->narg ? &qoroparg(op, k) : nullptr; };
  if (code == OP_SUBROWRANGE) {
    f.oneIndex = op->narg < 4;
    f.row = {arg(2), arg(3)};
    if (!f.oneIndex) f.col = {arg(4), nullptr};
  } else if (code == OP_SUBCOLRANGE) {
    f.row = {arg(2), nullptr};
    f.col = {arg(3), arg(4)};
  } else {
    f.oneIndex = op->narg < 3;
    f.row = {arg(2), nullptr};
    if (!f.oneIndex) f.col = {arg(3), nullptr};
  }
  return f;
}

bool omitted(const IndexArg& a) { return a.last == nullptr && (a.slot == nullptr || qorslotomitted(*a.slot)); }

bool characterIndex(const IndexArg& a) {
  return !omitted(a) && a.last == nullptr && a.slot->value != nullptr && a.slot->value->type == VT_CHARACTER;
}

// A name index of a vector: x[name] on a column with row names is x[name, ],
// on a row with column names x[ , name].
void nameIndexOfVector(Form& f, const ValueDesc* x) {
  const ValueAttrs* at = x->attrs;
  if (at == nullptr) return;
  if (x->cols == 1 && at->rowNames != nullptr && !(at->colNames != nullptr && x->rows == 1)) {
    f.oneIndex = false;
    f.col = IndexArg{};
  } else if (x->rows == 1 && at->colNames != nullptr && !(at->rowNames != nullptr && x->cols == 1)) {
    f.oneIndex = false;
    f.col = f.row;
    f.row = IndexArg{};
  }
}

int32_t select(IndexSel& s, const IndexArg& a, int64_t n, const ValueDesc* names, bool twoIndex) {
  if (a.last != nullptr) return qorselrange(s, a.slot->value, a.last->value, n);
  if (omitted(a)) {
    qorselall(s, n);
    return RC_OK;
  }
  const ValueDesc* v = a.slot->value;
  if (v->type == VT_CHARACTER && twoIndex && names != nullptr) return qorselnames(s, v, names, n);
  if (v->type == VT_NUMERIC) return qorselnumeric(s, v, n, 0.0);
  return RC_NOTNUMERIC;
}

bool hasMarker(OpRec* op) {
  for (int32_t k = 2; k <= op->narg; ++k) {
    if (qorslotismarker(qoroparg(op, k))) return true;
  }
  return false;
}

}  // namespace

int32_t qoropsubscript(OpRec* op, CoreState* cs, int32_t code) {
  ValueDesc* x = qoroparg(op, 1).value;
  Form f = formOf(op, code);
  if (code == OP_SUBSCRIPT && f.oneIndex && characterIndex(f.row)) nameIndexOfVector(f, x);

  if (x->type == VT_LIST) {
    if ((code == OP_SUBROWRANGE && op->narg <= 3) || (code != OP_SUBROWRANGE && op->narg < 3)) {
      return qorlistsubscript(op);
    }
    hkMessage(178, 932);
    return RC_MSGISSUED;
  }
  if (hasMarker(op)) return qoropsubreduce(op, cs, code);

  const ValueAttrs* at = x->attrs;
  int64_t rows = x->rows;
  int64_t cols = x->cols;
  IndexSel rs;
  IndexSel cl;
  int32_t rc = select(rs, f.row, f.oneIndex ? rows * cols : rows, at != nullptr ? at->rowNames : nullptr,
                      !f.oneIndex);
  if (rc != RC_OK) return rc;
  if (!f.oneIndex) {
    rc = select(cl, f.col, cols, at != nullptr ? at->colNames : nullptr, true);
    if (rc != RC_OK) return rc;
  }

  int32_t outRows = static_cast<int32_t>(rs.count);
  int32_t outCols = f.oneIndex ? 1 : static_cast<int32_t>(cl.count);
  // x[] with its only index omitted keeps x's shape.
  if (f.oneIndex && omitted(f.row)) {
    outRows = x->rows;
    outCols = x->cols;
  }
  auto len = static_cast<size_t>(x->elemLen);
  char* out = x->type == VT_NUMERIC
                  ? reinterpret_cast<char*>(qorresnum(-1, outRows, outCols))
                  : qorreschar(-1, outRows, outCols, static_cast<int32_t>(x->elemLen));
  if (out == nullptr) return RC_NOMEM;
  const auto* a = static_cast<const char*>(x->data);
  if (f.oneIndex) {
    qorsubgather(out, a, rs, len);
  } else {
    qorsubgather2(out, a, cols, rs, cl, len);
  }
  return RC_OK;
}
