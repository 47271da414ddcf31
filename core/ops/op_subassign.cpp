// Subscript assignment x[i] = y and x[r, c] = y into the target's own
// storage (both tables): never reshapes, retypes or enlarges the target.
#include <cstring>

#include "core/link/handlers.h"
#include "core/lists/lists.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/ops/subassign.h"
#include "core/ops/subscript_index.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

// The allowance of a numeric row index: trunc(value + 0.0000001).
constexpr double kRowAllowance = 0.0000001;

int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

int64_t bytesOf(const ValueDesc* v) { return elements(v) * static_cast<int64_t>(v->elemLen); }

// One index of the two-index form.
int32_t selectDim(IndexSel& s, const OperandSlot& slot, int64_t n, const ValueDesc* names,
                  double allowance) {
  // Omitted and marker slots must be sorted out before slot.value is read as a descriptor, because
  // a marker holds an operation code where the pointer would be.
  if (qorslotomitted(slot)) {
    qorselall(s, n);
    return RC_OK;
  }
  if (qorslotismarker(slot)) return RC_NOTNUMERIC;
  const ValueDesc* v = slot.value;
  if (v->type == VT_CHARACTER) {
    // A character index is looked up among the row or column names, so it is refused for a
    // dimension that has none.
    if (names == nullptr) return RC_NOTNUMERIC;
    return qorselnames(s, v, names, n);
  }
  if (v->type == VT_NUMERIC) return qorselnumeric(s, v, n, allowance);
  return RC_NOTNUMERIC;
}

// The source's cells; a private copy when they share storage with the
// target, which the assignment is about to overwrite.
struct Source {
  const char* cells = nullptr;
  void* copy = nullptr;
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() { qortmpfree(&copy); }
  bool take(const ValueDesc* y, const ValueDesc* x) {
    const auto* yb = static_cast<const char*>(y->data);
    const auto* xb = static_cast<const char*>(x->data);
    int64_t yn = bytesOf(y);
    int64_t xn = bytesOf(x);
    cells = yb;
    // Half-open byte ranges: blocks that merely touch do not overlap and need no copy. With x = {1
    // 2 3}, x[{3 2 1}] = x without a copy would write 1 into the third cell and later read it back
    // for the first, giving {1 2 1} instead of {3 2 1}.
    if (yb + yn <= xb || xb + xn <= yb) return true;
    if (qortmpget(&copy, yn > 0 ? yn : 1) == nullptr) return false;
    std::memcpy(copy, yb, static_cast<size_t>(yn));
    cells = static_cast<const char*>(copy);
    return true;
  }
};

// Stores source element k (or the only one, with stride 0) at target element p.
struct Store {
  char* target;
  const char* src;
  int64_t tlen;
  int64_t slen;
  int64_t stride;
  // The target's element length is fixed, so longer text is cut and shorter text is blank-padded:
  // \"HELLO\" into length 2 stores \"HE\", and \"AB\" into length 4 stores \"AB\" and two blanks.
  void operator()(int64_t p, int64_t k) const {
    char* to = target + p * tlen;
    const char* from = src + k * stride * slen;
    int64_t n = slen < tlen ? slen : tlen;
    std::memcpy(to, from, static_cast<size_t>(n));
    if (tlen > n) std::memset(to + n, ' ', static_cast<size_t>(tlen - n));
  }
};

}  // namespace

int32_t qorsubassignscalar(ValueDesc* x, double i, double y) {
  // The index rule of qorselnumeric for one element, without its list.
  int64_t p = 0;
  // The range test on i comes first, so the converted p is at least 1; 2.9 becomes 2 and writes
  // the second cell in row order.
  if (zismissing(i) || i < 1.0 || !zdtoi64(i, &p) || p > elements(x)) return RC_BADINDEX;
  static_cast<double*>(x->data)[p - 1] = y;
  return RC_OK;
}

// Assigns in three stages: resolve the indexes, check the source's shape against them, then store.
// Outside the list branch, each error return comes before the first store, so a failed assignment
// leaves the target's cells as they were.
int32_t qoropsubassign(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* x = qoroparg(op, 1).value;
  // The source is the last operand, whose number depends on whether one or two indexes were
  // written.
  ValueDesc* y = qoroparg(op, op->narg).value;
  if (x->type == VT_LIST) {
    if (op->narg == 3) return qorlistassign(op);
    hkMessage(178, 932);
    return RC_MSGISSUED;
  }
  // Types are never converted here, so the stores below can copy raw cells.
  if (y == nullptr || y->type != x->type) return RC_BADVALUE;

  IndexSel rs;
  IndexSel cl;
  const ValueAttrs* at = x->attrs;
  bool oneIndex = op->narg < 4;
  if (oneIndex) {
    const OperandSlot& idx = qoroparg(op, 2);
    if (qorslotomitted(idx)) return RC_BADSHAPE;
    if (qorslotismarker(idx) || idx.value->type != VT_NUMERIC) return RC_NOTNUMERIC;
    int32_t rc = qorselnumeric(rs, idx.value, elements(x), 0.0);
    if (rc != RC_OK) return rc;
    // Only the number of elements counts with one index: a 1 x 3 and a 3 x 1 source both fit three
    // selected cells.
    int64_t ny = elements(y);
    if (ny != rs.count && ny != 1) return RC_BADSHAPE;
  } else {
    // Only rows get the allowance: a row index of 2.99999995 selects row 3, while the same column
    // index gets no such lift.
    int32_t rc = selectDim(rs, qoroparg(op, 2), x->rows, at != nullptr ? at->rowNames : nullptr,
                           kRowAllowance);
    if (rc != RC_OK) return rc;
    rc = selectDim(cl, qoroparg(op, 3), x->cols, at != nullptr ? at->colNames : nullptr, 0.0);
    if (rc != RC_OK) return rc;
    bool single = y->rows == 1 && y->cols == 1;
    // With two indexes the source must have the selection's exact shape, not just its size, unless
    // it is 1 x 1 and fills every selected cell.
    if (!single && (y->rows != rs.count || y->cols != cl.count)) return RC_BADSHAPE;
  }

  Source src;
  if (!src.take(y, x)) return RC_NOMEM;
  // Stride 0 makes each store read element 0, which is how a single source value is repeated.
  Store store{static_cast<char*>(x->data), src.cells, static_cast<int64_t>(x->elemLen),
              static_cast<int64_t>(y->elemLen), elements(y) == 1 ? 0 : 1};
  // A shortcut for numeric index lists that gives what Store would, without a byte copy per
  // element.
  if (oneIndex && x->type == VT_NUMERIC && rs.kind == IndexSel::LIST) {
    auto* t = static_cast<double*>(x->data);
    const auto* v = reinterpret_cast<const double*>(src.cells);
    if (store.stride == 0) {
      for (int64_t k = 0; k < rs.count; ++k) t[rs.list[k]] = v[0];
    } else {
      for (int64_t k = 0; k < rs.count; ++k) t[rs.list[k]] = v[k];
    }
  } else if (oneIndex) {
    for (int64_t k = 0; k < rs.count; ++k) store(rs.at(k), k);
  } else {
    int64_t k = 0;
    for (int64_t i = 0; i < rs.count; ++i) {
      // Cells lie in row order: in a matrix with 3 columns, 0-based row 1 and column 2 give cell
      // 5. The source counter k runs across the selection in the same order.
      int64_t base = rs.at(i) * x->cols;
      for (int64_t j = 0; j < cl.count; ++j) store(base + cl.at(j), k++);
    }
  }
  if (cs->optPrint != 0) qorprintlist(x);
  return RC_OK;
}
