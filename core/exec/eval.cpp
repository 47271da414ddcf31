// The operation-list evaluator.
//
// Per operation: check the operands and choose the numeric or the
// character dispatch table, let an offload rule hand large numeric work to
// the external matrix library, check argument sizes and kinds, run the
// handler under the statement's recovery point, turn a failure into the
// pending status and its report, and move the results into their symbols.
#include "core/exec/eval.h"

#include <array>
#include <cfenv>
#include <cmath>

#include "core/link/builtin_table.h"
#include "core/link/handlers.h"
#include "core/ops/product_kernels.h"
#include "core/ops/subassign.h"
#include "core/step/errors.h"
#include "core/step/memory.h"
#include "core/exec/eval_offload.h"
#include "core/link/listing.h"
#include "core/step/neighbours.h"
#include "core/exec/offload.h"
#include "core/step/state.h"
#include "core/step/terminate.h"
#include "core/step/values.h"
#include "host/hkfpe.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/numeric/zelemops.h"

namespace {

constexpr int kSizeLimitCode = 140;      // codes above it accept valueless arguments
constexpr double kArgByteLimit = 2147483647.0;
constexpr int kFpFlags = FE_OVERFLOW | FE_DIVBYZERO;

[[gnu::always_inline]] inline bool marked(const char* name, char c) {
  return name != nullptr && static_cast<uint8_t>(name[0]) >= 1 && name[1] == c;
}

[[gnu::always_inline]] inline bool temporary(const ValueDesc* v) {
  return v != nullptr && marked(v->name, '#');
}

// How the operands select the table, and what they need checked.
struct OperandCheck {
  bool numeric = true;   // every checked argument numeric
  uint32_t kinds = 0;    // OKM_TABLEOK / OKM_LISTOK of table and list operands
  bool ok = true;
};

OperandCheck checkOperands(const OpRec* op) {
  OperandCheck c;
  int32_t last = op->nres + op->narg;
  if (last > op->capacity) last = op->capacity;
  for (int32_t i = op->nres; i < last; ++i) {
    const OperandSlot& s = op->slots[i];
    const ValueDesc* v = s.value;
    if (marked(s.name, '$')) continue;
    if (v == nullptr) {
      if (s.name == nullptr && (op->role & BF_SKIPOK) != 0) continue;
      c.ok = false;
      return c;
    }
    if (v->data == nullptr && v->handle == nullptr) {
      if ((op->role & BF_UNDEFOK) != 0) continue;
      if (op->code > kSizeLimitCode) {
        c.numeric = false;
        continue;
      }
      c.ok = false;
      return c;
    }
    switch (v->type) {
      case VT_NUMERIC: break;
      case VT_TABLE: c.kinds |= OKM_TABLEOK; c.numeric = false; break;
      case VT_LIST: c.kinds |= OKM_LISTOK; c.numeric = false; break;
      default: c.numeric = false; break;
    }
  }
  return c;
}

// The byte-size and operand-kind checks; false with msgNo set after the message.
bool checkSizesAndKinds(CoreState* cs, const OpRec* op, uint32_t kinds) {
  if ((op->optype & OKM_NOSIZECHECK) == 0) {
    int32_t last = op->nres + op->narg;
    if (last > op->capacity) last = op->capacity;
    for (int32_t i = op->nres; i < last; ++i) {
      const OperandSlot& s = op->slots[i];
      const ValueDesc* v = s.value;
      if (v == nullptr || marked(s.name, '$')) continue;
      // Signed, as the dimensions: a table's three INT_MIN fields give a
      // negative product and pass.
      double bytes = static_cast<double>(v->rows) * static_cast<double>(v->cols) *
                     static_cast<double>(static_cast<int32_t>(v->elemLen));
      if (bytes > kArgByteLimit) {
        hkMessage(178, 838, static_cast<int64_t>(kArgByteLimit));
        cs->msgNo = RC_MSGISSUED;
        return false;
      }
    }
  }
  if ((kinds & OKM_LISTOK) != 0 && (op->optype & OKM_LISTOK) == 0) {
    hkMessage(178, 910);
    cs->msgNo = RC_MSGISSUED;
    return false;
  }
  if ((kinds & OKM_TABLEOK) != 0 && (op->optype & OKM_TABLEOK) == 0) {
    hkMessage(178, 843);
    cs->msgNo = RC_MSGISSUED;
    return false;
  }
  return true;
}

// The offload decision: 0 run the handler, 1 ran in the library, -1 failed
// (msgNo set).
int32_t tryOffload(CoreState* cs, OpRec* op, uint32_t kinds) {
  if (op->rule <= 0 || op->rule >= OFFLOAD_RULE_ROWS || cs->objects == nullptr ||
      cs->objects->rules == nullptr) {
    return 0;
  }
  const OffloadRule* rule = &cs->objects->rules[op->rule];
  if (rule->decide == nullptr) return 0;
  OffloadPlan plan;  // a callback that offloads or fails fills it whole
  if (rule->decide(op, rule, kinds, &plan) == 0) return 0;
  if (plan.errorCode != 0) {
    cs->msgNo = static_cast<int16_t>(plan.errorCode);
    return -1;
  }
  // A library that does not offer the function leaves the work to the handler.
  if (!qorhkmready(cs->objects->hkmatrixIface, plan.libFunc)) return 0;
  qorevaloffload(cs, op, plan);
  return 1;
}

// `flagsClear`: the sticky flags are known to be clear (the previous
// handler's test left them so, and nothing ran since), so reading them
// again before this handler can be skipped.
int32_t runHandler(CoreState* cs, OpRec* op, bool numeric, bool flagsClear) {
  const DispatchTable* t = numeric ? cs->numTable : cs->charTable;
  int32_t code = op->code;
  if (code < 0 || code >= OP_CODE_COUNT) code = OP_NONE;
  QorHandler* h = t->slot[code];
  if (!flagsClear) qorfpclear();
  int32_t rc = h(op, cs, code);
  qorfpraise();
  return rc;
}

// Results: the move source into the first result, else slots 1 .. n.
void moveResults(CoreState* cs, OpRec* op, bool offloaded) {
  int32_t moved = 0;
  if (!offloaded) {
    if (op->moveArg >= 1 && op->moveArg <= op->narg && op->nres >= 1) {
      qorvalmove(qoroparg(op, op->moveArg).value, op->slots[0].value);
      moved = 1;
    } else {
      int32_t n = cs->callMode != 0 ? static_cast<int32_t>(cs->callMode) : op->nres;
      if (n > op->nres) n = op->nres;
      if (n > CORE_RESULT_SLOTS) n = CORE_RESULT_SLOTS;
      for (int32_t i = 0; i < n; ++i) qorvalmove(cs->slots[i], op->slots[i].value);
      moved = n;
    }
  } else {
    moved = op->nres;
  }
  if (cs->optPrint == 0) return;
  ModuleRec* m = cs->curModule;
  if (m != nullptr && m->caller != nullptr && m->caller->activeCall != nullptr) return;
  for (int32_t i = 0; i < moved; ++i) {
    ValueDesc* v = op->slots[i].value;
    if (v == nullptr || (cs->optPrintAll == 0 && temporary(v))) continue;
    qorprintlist(v);
  }
}

// ---- The scalar path --------------------------------------------------------
// An elementwise operation, a fused ANY/ALL or a product of two 1 x 1
// numeric operands into a 1 x 1 numeric result computes its element into a
// local and stores it over the result's own storage at the point where the
// general path would move the handler's result: no result allocation and
// no move (temporaries keep their 1 x 1 cells, see qoroptmpfree). The
// checks, element rules, messages and statuses are the handlers'.

enum class ScalarForm : uint8_t { kNone, kElem, kAllAny, kProduct, kSubAssign };

// Whether the operation's offload rule can fire on 1 x 1 operands, decided
// from the element count alone when the rule row was set.
[[gnu::always_inline]] inline bool offloadPossible(const CoreState* cs, const OpRec* op) {
  if (op->rule <= 0 || op->rule >= OFFLOAD_RULE_ROWS || cs->objects == nullptr ||
      cs->objects->rules == nullptr) {
    return false;
  }
  return cs->objects->rules[op->rule].scalarFires != 0;
}

// x[i] = y of a 1 x 1 index and value into a numeric x (no result slot):
// the operand and size checks of the general path pass, and no rule offloads.
ScalarForm subAssignForm(const CoreState* cs, const OpRec* op) {
  if (op->nres != 0 || op->narg != 3 || op->capacity < 3 || cs->numTable->slot[OP_SUBASSIGN] != &qoropsubassign) {
    return ScalarForm::kNone;
  }
  const OperandSlot& xs = op->slots[0];
  const OperandSlot& is = op->slots[1];
  const OperandSlot& ys = op->slots[2];
  if (marked(xs.name, '$') || marked(is.name, '$') || marked(ys.name, '$')) return ScalarForm::kNone;
  const ValueDesc* x = xs.value;
  if (x == nullptr || x->type != VT_NUMERIC || x->data == nullptr || x->handle != nullptr || temporary(x)) {
    return ScalarForm::kNone;
  }
  if ((op->optype & OKM_NOSIZECHECK) == 0 &&
      static_cast<double>(x->rows) * static_cast<double>(x->cols) *
              static_cast<double>(static_cast<int32_t>(x->elemLen)) > kArgByteLimit) {
    return ScalarForm::kNone;
  }
  if (!qorvalscalarcell(is.value) || !qorvalscalarcell(ys.value)) return ScalarForm::kNone;
  if (offloadPossible(cs, op)) return ScalarForm::kNone;
  return ScalarForm::kSubAssign;
}

ScalarForm scalarForm(const CoreState* cs, const OpRec* op) {
  if (cs->optPrint != 0) return ScalarForm::kNone;
  if (op->code == OP_SUBASSIGN) return subAssignForm(cs, op);
  if (op->nres != 1 || op->narg != 2 || op->capacity < 3) return ScalarForm::kNone;
  int32_t code = op->code;
  if (code < 0 || code >= OP_CODE_COUNT) return ScalarForm::kNone;
  QorHandler* h = cs->numTable->slot[code];
  ScalarForm form;
  if (code >= OP_LT && code <= OP_ELEMPOW && h == &qoropelem) {
    form = ScalarForm::kElem;
  } else if (code >= OP_ANYALL_FIRST && code <= OP_ANYALL_LAST && h == &qoropallany) {
    form = ScalarForm::kAllAny;
  } else if (code == OP_MATMUL && h == &qoropmatmul) {
    form = ScalarForm::kProduct;
  } else {
    return ScalarForm::kNone;
  }
  const OperandSlot& a = op->slots[1];
  const OperandSlot& b = op->slots[2];
  if (marked(a.name, '$') || marked(b.name, '$')) return ScalarForm::kNone;
  if (!qorvalscalarcell(a.value) || !qorvalscalarcell(b.value) || !qorvalscalarcell(op->slots[0].value)) {
    return ScalarForm::kNone;
  }
  if (offloadPossible(cs, op)) return ScalarForm::kNone;
  return form;
}

// The element of the common operators on two numbers, as the element rules
// give it: no count, no mark and no missing result can arise. False for a
// missing operand or another operator, which the element rules decide.
inline bool plainElement(int32_t code, double x, double y, bool zeroMiss, double* out) {
  if (zelemmissing(x) || zelemmissing(y)) return false;
  switch (code) {
    case OP_LT: *out = x < y ? 1.0 : 0.0; return true;
    case OP_LE: *out = x <= y ? 1.0 : 0.0; return true;
    case OP_EQ: *out = x == y ? 1.0 : 0.0; return true;
    case OP_NE: *out = x != y ? 1.0 : 0.0; return true;
    case OP_GT: *out = x > y ? 1.0 : 0.0; return true;
    case OP_GE: *out = x >= y ? 1.0 : 0.0; return true;
    case OP_ADD: *out = x + y; return true;
    case OP_SUB: *out = x - y; return true;
    case OP_ELEMMUL:
      if (zeroMiss) return false;
      *out = x * y;
      return true;
    default: return false;
  }
}

// ANY or ALL over one element: a comparison (missing values included, which
// order below every number) is the comparison itself, OR and AND go to the
// element rules. Neither can overflow.
inline double allAnyElement(int32_t code, double x, double y) {
  switch (code - (code >= OP_ALL_LT ? OP_ALL_LT : OP_ANY_LT) + OP_LT) {
    case OP_LT: return qorcmplt(x, y);
    case OP_LE: return qorcmple(x, y);
    case OP_EQ: return qorcmpeq(x, y);
    case OP_NE: return qorcmpne(x, y);
    case OP_GT: return qorcmpgt(x, y);
    case OP_GE: return qorcmpge(x, y);
    default: return qorallanyscalar(code, x, y);
  }
}

// Plain arithmetic on two finite numbers sets the overflow flag exactly when
// its result is infinite (it cannot divide by zero), so the result is tested
// instead of the flags: reading the status registers costs more than the
// whole operation. An overflow goes to the flag test, which raises it.
inline void raiseIfOverflow(double x, double y, double r) {
  if (!std::isfinite(r) && std::isfinite(x) && std::isfinite(y)) [[unlikely]] qorfpraise();
}

// The handler's work for a scalar form, under the same flag tests as
// runHandler. `flagsClear` says on entry whether the sticky flags are known
// to be clear, and on return whether they still are: arithmetic of this
// file's own leaves them as they were.
int32_t runScalar(CoreState* cs, OpRec* op, ScalarForm form, bool* flagsClear, double* out) {
  if (form == ScalarForm::kSubAssign) {
    // A store and an index conversion: no overflow or division can arise.
    double i = *static_cast<const double*>(op->slots[1].value->data);
    double y = *static_cast<const double*>(op->slots[2].value->data);
    return qorsubassignscalar(op->slots[0].value, i, y);
  }
  ValueDesc* xv = op->slots[1].value;
  ValueDesc* yv = op->slots[2].value;
  double x = *static_cast<const double*>(xv->data);
  double y = *static_cast<const double*>(yv->data);
  int32_t code = op->code;
  int32_t rc = RC_OK;
  bool plain = true;  // only this file's own arithmetic ran
  switch (form) {
    case ScalarForm::kElem: {
      op->moveArg = 0;
      if (!plainElement(code, x, y, cs->zeroMiss != 0, out)) {
        if (!*flagsClear) qorfpclear();
        rc = qorelemscalar(cs, code, x, y, out);
        plain = false;
      }
      // The handler computes over a temporary operand (x first), which a
      // report of the operation then shows holding the result.
      ValueDesc* over = temporary(xv) ? xv : temporary(yv) ? yv : nullptr;
      if (over != nullptr) {
        *static_cast<double*>(over->data) = *out;
        over->storeFlags = 0;
      }
      if (plain) raiseIfOverflow(x, y, *out);
      break;
    }
    case ScalarForm::kAllAny: {
      op->moveArg = 0;
      *out = allAnyElement(code, x, y);
      break;
    }
    default:
      // Two numbers multiply; the kernel decides the missing-value rules.
      if (!zelemmissing(x) && !zelemmissing(y)) {
        *out = x * y;
        raiseIfOverflow(x, y, *out);
      } else {
        if (!*flagsClear) qorfpclear();
        qorscalekernel(out, x, &y, 1, cs->missingValue, cs->zeroMiss != 0);
        plain = false;
      }
      break;
  }
  if (!plain) {
    qorfpraise();
    *flagsClear = true;
  }
  return rc;
}

// The scalar result into the operation's result, as the move would leave it.
void storeScalar(CoreState* cs, OpRec* op, double r) {
  ValueDesc* to = op->slots[0].value;
  if (qorvalscalarcell(to)) {
    *static_cast<double*>(to->data) = r;
    to->storeFlags = 0;
    return;
  }
  // The result lost its storage meanwhile (a handler of the math error):
  // the general path's allocation and move.
  double* cell = qorresnum(1, 1, 1);
  if (cell == nullptr) return;
  *cell = r;
  qorvalmove(cs->slots[0], to);
}

// How plainScalarOp takes an operation code.
enum PlainKind : uint8_t { kPlainNone, kPlainElem, kPlainProduct, kPlainAllAny };

constexpr std::array<uint8_t, OP_CODE_COUNT> kPlainKinds = [] {
  std::array<uint8_t, OP_CODE_COUNT> t{};
  for (int32_t c : {OP_LT, OP_LE, OP_EQ, OP_NE, OP_GT, OP_GE, OP_ADD, OP_SUB, OP_ELEMMUL}) t[c] = kPlainElem;
  t[OP_MATMUL] = kPlainProduct;
  for (int32_t c = 0; c < 6; ++c) t[OP_ANY_LT + c] = t[OP_ALL_LT + c] = kPlainAllAny;
  return t;
}();

// The commonest scalar operations in one pass: +, -, # or a comparison of
// two numbers, their product, ANY/ALL of one comparison, or x[i] = y, with
// 1 x 1 operands and result, no listing or tracing on and no status
// pending. It decides everything before it changes anything, and leaves
// every other case (a missing operand of arithmetic, an overflow, a bad
// index, another operator or shape) to the full path, which starts over:
// what it does is what runScalar and storeScalar do for these operations.
[[gnu::always_inline]] inline bool plainScalarOp(CoreState* cs, OpRec* op) {
  const int32_t code = op->code;
  if (code == OP_SUBASSIGN) {
    if (subAssignForm(cs, op) != ScalarForm::kSubAssign) return false;
    double i = *static_cast<const double*>(op->slots[1].value->data);
    double y = *static_cast<const double*>(op->slots[2].value->data);
    if (qorsubassignscalar(op->slots[0].value, i, y) != RC_OK) return false;
    cs->curOp = op;
    cs->callMode = 0;
    return true;
  }
  if (op->nres != 1 || op->narg != 2 || op->capacity < 3) return false;
  if (code < 0 || code >= OP_CODE_COUNT) return false;
  const uint8_t kind = kPlainKinds[code];
  QorHandler* wanted;
  switch (kind) {
    case kPlainElem: wanted = &qoropelem; break;
    case kPlainProduct: wanted = &qoropmatmul; break;
    case kPlainAllAny: wanted = &qoropallany; break;
    default: return false;
  }
  if (cs->numTable->slot[code] != wanted) return false;
  const OperandSlot& a = op->slots[1];
  const OperandSlot& b = op->slots[2];
  if (marked(a.name, '$') || marked(b.name, '$')) return false;
  ValueDesc* xv = a.value;
  ValueDesc* yv = b.value;
  ValueDesc* to = op->slots[0].value;
  if (!qorvalscalarcell(xv) || !qorvalscalarcell(yv) || !qorvalscalarcell(to)) return false;
  if (offloadPossible(cs, op)) return false;
  const double x = *static_cast<const double*>(xv->data);
  const double y = *static_cast<const double*>(yv->data);
  double r;
  if (kind == kPlainAllAny) {
    r = allAnyElement(code, x, y);
    cs->curOp = op;
    op->moveArg = 0;
  } else {
    if (kind == kPlainProduct) {
      if (zelemmissing(x) || zelemmissing(y)) return false;
      r = x * y;
    } else if (!plainElement(code, x, y, cs->zeroMiss != 0, &r)) {
      return false;
    }
    // Finite operands overflow exactly when the result is not finite.
    if (!std::isfinite(r)) return false;
    cs->curOp = op;
    if (kind == kPlainElem) {
      // The handler computes over a temporary operand, as runScalar shows it.
      op->moveArg = 0;
      ValueDesc* over = temporary(xv) ? xv : temporary(yv) ? yv : nullptr;
      if (over != nullptr) {
        *static_cast<double*>(over->data) = r;
        over->storeFlags = 0;
      }
    }
  }
  *static_cast<double*>(to->data) = r;
  to->storeFlags = 0;
  cs->callMode = 0;
  return true;
}

}  // namespace

const void* qorrecoverypoint(CoreState* cs) {
  ModuleRec* m = cs->curModule;
  if (m != nullptr && m->caller != nullptr && m->caller->activeCall != nullptr) {
    return m->caller->activeCall->jump;
  }
  return cs->mathJump;
}

// Clearing the flags rewrites the whole floating-point environment, which
// costs far more than reading it; they are nearly always clear already.
void qorfpclear() {
  if (std::fetestexcept(kFpFlags) != 0) std::feclearexcept(kFpFlags);
}

void qorfpraise() {
  int raised = std::fetestexcept(kFpFlags);
  if (raised == 0) return;
  std::feclearexcept(kFpFlags);
  hkRaiseException((raised & FE_OVERFLOW) != 0 ? HK_EXC_FLT_OVERFLOW : HK_EXC_FLT_DIVIDE_BY_ZERO);
}

void qoroptmpfree(OpRec* op) {
  int32_t last = op->nres + op->narg;
  if (last > op->capacity) last = op->capacity;
  for (int32_t i = op->nres; i < last; ++i) {
    if (op->moveArg != 0 && i == op->nres + op->moveArg - 1) continue;
    const OperandSlot& s = op->slots[i];
    ValueDesc* v = s.value;
    if (v == nullptr || marked(s.name, '$') || !temporary(v) || v->data == nullptr) continue;
    if (qorvalscalarcell(v)) continue;  // kept for the next run of the statement
    qorvalclear(v);
  }
}

OpRec* qorevalops(OpRec* first) { return qorevalopsfor(qorstate(), first); }

namespace {

// The operations from `first` on, under the statement's recovery point.
[[gnu::noinline]] OpRec* evalGuarded(CoreState* cs, OpRec* first) {
  QorMathGuard guard(qorrecoverypoint(cs));
  bool flagsClear = false;
  for (OpRec* op = first; op != nullptr; op = op->next) {
    // Listing, tracing and a pending status take the full path; the plain
    // operation leaves the flags as they were.
    if (cs->optPrint == 0 && cs->optFlow == 0 && cs->msgNo == 0 && plainScalarOp(cs, op)) continue;
    cs->curOp = op;
    if (cs->optFlow != 0) qoropwhere(op);
    bool clearBefore = flagsClear;
    flagsClear = false;
    bool handled = false;
    bool offloaded = false;
    int32_t rc = 0;
    double scalarResult = 0;
    ScalarForm form = scalarForm(cs, op);
    if (form != ScalarForm::kNone) {
      // Operands and result are 1 x 1 numeric: every check passes, no rule offloads.
      try {
        flagsClear = clearBefore;
        rc = runScalar(cs, op, form, &flagsClear, &scalarResult);
        handled = true;
      } catch (const HkMathResume& r) {
        if (!guard.takes(r)) throw;
        rc = 0;
      }
    } else {
      OperandCheck c = checkOperands(op);
      if (!c.ok) {
        cs->msgNo = RC_NOVALUE;
      } else {
        int32_t off = c.numeric ? tryOffload(cs, op, c.kinds) : 0;
        offloaded = off == 1;
        if (off == 0 && checkSizesAndKinds(cs, op, c.kinds)) {
          try {
            rc = runHandler(cs, op, c.numeric, clearBefore);
            handled = true;
          } catch (const HkMathResume& r) {
            // The math-error handler has issued the message and set msgNo.
            if (!guard.takes(r)) throw;
            rc = 0;
          }
        }
      }
    }
    // A handler's own status wins over its result; a failure code also wins
    // over a warning the handler left ("report and go on"), so that a failed
    // call is never reported as a success.
    if (cs->msgNo == 0 || (cs->msgNo < RC_EXECNOW && rc > 0)) cs->msgNo = static_cast<int16_t>(rc);
    if (cs->msgNo != 0) {
      if (cs->msgNo == RC_USERFUNC) return op;
      if (cs->msgNo != RC_EXECNOW) qoroperror();
      // The report named the statement already: 1000 (a message was issued)
      // has nothing left for the statement's report to add.
      if (cs->msgNo == RC_HOSTERR) cs->msgNo = RC_MSGISSUED;
      qoroptmpfree(op);
      if (cs->msgNo >= RC_EXECNOW) return op;
      cs->msgNo = 0;
      handled = false;
    }
    if (form == ScalarForm::kSubAssign) {
      // The target changed in place; its operands are 1 x 1 and keep their cells.
    } else if (form != ScalarForm::kNone) {
      storeScalar(cs, op, scalarResult);
    } else {
      moveResults(cs, op, offloaded);
      if ((op->optype & OPT_KEEPTEMPS) == 0) qoroptmpfree(op);
    }
    cs->callMode = 0;
    // Printing a result may leave flags of its own.
    if (form == ScalarForm::kNone) {
      flagsClear = handled;
    } else if (!handled) {
      flagsClear = false;
    }
    if (cs->optPrint != 0) flagsClear = false;
  }
  return nullptr;
}

}  // namespace

OpRec* qorevalopsfor(CoreState* cs, OpRec* first) {
  // Plain operations raise nothing: a statement of them alone runs without
  // setting up a recovery point.
  OpRec* op = first;
  while (op != nullptr && cs->optPrint == 0 && cs->optFlow == 0 && cs->msgNo == 0 && plainScalarOp(cs, op)) {
    op = op->next;
  }
  return op != nullptr ? evalGuarded(cs, op) : nullptr;
}
