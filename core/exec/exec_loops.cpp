// DO loops: the DO statement tests on entry and at each turn (limit, then
// WHILE); its END (or CONTINUE) tests UNTIL, steps the index and tests
// again; LEAVE exits. TO and BY are evaluated once per entry by the DO's
// own operations, which also give the index its start value.
#include <cfenv>
#include <cmath>

#include "core/exec/eval.h"
#include "core/exec/exec_internal.h"
#include "core/step/state.h"
#include "core/step/terminate.h"
#include "core/print/valdump.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/stmtblocks.h"

namespace {

constexpr int16_t kStatusBadLimits = 1052;
constexpr double kTolerance = 1e-10;

bool temporary(const OperandSlot& p) { return p.name != nullptr && p.name[0] >= 1 && p.name[1] == '#'; }

// The first element of a numeric value, when it is finite.
bool firstFinite(const ValueDesc* v, double* out) {
  if (v == nullptr || v->type != VT_NUMERIC || v->data == nullptr || v->rows < 1 || v->cols < 1) {
    return false;
  }
  double x = *static_cast<const double*>(v->data);
  if (zismissing(x)) return false;
  *out = x;
  return true;
}

// A condition or bound temporary is released once read; a 1 x 1 numeric
// one keeps its cell for the next turn.
void releaseTemp(OperandSlot& p) {
  if (p.value != nullptr && temporary(p) && !qorvalscalarcell(p.value)) qorvalclear(p.value);
}

// The executor's own arithmetic, under the recovery point of the statement:
// an overflow ends the statement with its message, as an operation's would.
template <typename F>
bool guarded(CoreState* cs, F f) {
  cs->curOp = nullptr;
  QorMathGuard guard(qorrecoverypoint(cs));
  try {
    qorfpclear();
    f();
    qorfpraise();
  } catch (const HkMathResume& r) {
    if (!guard.takes(r)) throw;
  }
  if (cs->msgNo == RC_MSGISSUED) {
    // The statement stops with its position reported, as a failed one does.
    cs->msgNo = RC_HOSTERR;
  }
  return cs->msgNo == 0;
}

void endLoop(ExecState& ex, StmtRec* doStmt, DoBlock* d) {
  CoreState* cs = ex.cs;
  d->state = DO_IDLE;
  if (d->data != 0) {
    if (cs->dataDepth > 0) ex.next = cs->dataStack[--cs->dataDepth];
  } else {
    ex.next = doStmt->target;
  }
}

// The condition value of WHILE or UNTIL: its truth, or -1 with msgNo set.
int32_t conditionTruth(CoreState* cs, OperandSlot& p, const char* which) {
  ValueDesc* v = p.value;
  if (v == nullptr || (v->data == nullptr && v->handle == nullptr)) {
    cs->msgNo = kStatusBadLimits;
    return -1;
  }
  if (v->type != VT_NUMERIC) {
    hkMessage(179, 112, which);
    cs->msgNo = RC_HOSTERR;
    return -1;
  }
  int32_t t = qortruth(v);
  releaseTemp(p);
  return t;
}

// Evaluates a WHILE or UNTIL list: true when it ran through; otherwise a
// user function was started (state is set) or the loop ended.
bool conditionList(ExecState& ex, StmtRec* s, StmtRec* doStmt, DoBlock* d, OpRec* ops,
                   uint8_t pending, const char* which) {
  CoreState* cs = ex.cs;
  if (ops == nullptr) return true;
  OpRec* stop = qorevalops(ops);
  if (stop == nullptr) return true;
  if (cs->msgNo == RC_USERFUNC) {
    cs->msgNo = 0;
    d->state = pending;
    qorexcallfunc(ex, s, stop);
    return false;
  }
  hkMessage(178, 38, which);
  endLoop(ex, doStmt, d);
  return false;
}

bool hasWhile(const DoBlock* d) { return d->whileOps != nullptr || d->whileVal.name != nullptr; }
bool hasUntil(const DoBlock* d) { return d->untilOps != nullptr || d->untilVal.name != nullptr; }

// The WHILE test, then the body or the exit.
void whileTest(ExecState& ex, StmtRec* doStmt, DoBlock* d) {
  if (hasWhile(d)) {
    int32_t t = conditionTruth(ex.cs, d->whileVal, "WHILE");
    if (t < 0) {
      endLoop(ex, doStmt, d);
      return;
    }
    if (t == 0) {
      endLoop(ex, doStmt, d);
      return;
    }
  }
  ex.next = doStmt->next;
}

// The WHILE part of a turn: its list, then its test.
void whileStep(ExecState& ex, StmtRec* s, StmtRec* doStmt, DoBlock* d) {
  if (hasWhile(d) && !conditionList(ex, s, doStmt, d, d->whileOps, DO_WHILE_PENDING, "WHILE")) return;
  whileTest(ex, doStmt, d);
}

// The index: stepped after the first pass, then tested against the limit.
// False when the loop ended or failed.
bool indexStep(ExecState& ex, StmtRec* doStmt, DoBlock* d, bool first) {
  CoreState* cs = ex.cs;
  ValueDesc* iv = doStmt->argValue;
  double value = 0;
  if (!firstFinite(iv, &value)) {
    cs->msgNo = kStatusBadLimits;
    return false;
  }
  const double start = value;
  bool past = false;
  cs->curOp = nullptr;
  auto advance = [&] {
    value = first ? start : start + d->step;
    double t = std::fabs(d->step) * kTolerance;
    double gap = d->step > 0 ? value - d->limit : d->limit - value;
    past = gap > t;
    return std::isfinite(value) && std::isfinite(gap);
  };
  // Index, step and limit are finite, so only an overflow gives an infinite
  // result; then the arithmetic is done again where its flag is tested.
  if (!advance() && !guarded(cs, advance)) return false;
  if (!first) *static_cast<double*>(iv->data) = value;
  if (cs->traceOn != 0) qorvaldump(iv);
  if (past) {
    endLoop(ex, doStmt, d);
    return false;
  }
  return true;
}

// The common turn of an iterative loop without DATA, WHILE or UNTIL whose
// index is a 1 x 1 number: the index steps and is tested as indexStep and
// whileTest do it. False, with nothing changed, for any other loop or when
// the step overflows; the general path then takes the turn.
bool plainTurn(ExecState& ex, StmtRec* doStmt, DoBlock* d) {
  if (d->state != DO_IDLE || d->data != 0 || doStmt->arg == nullptr || hasWhile(d) || hasUntil(d)) {
    return false;
  }
  ValueDesc* iv = doStmt->argValue;
  if (!qorvalscalarcell(iv)) return false;
  auto* cell = static_cast<double*>(iv->data);
  if (zismissing(*cell)) return false;
  const double step = d->step;
  const double value = *cell + step;
  const double gap = step > 0 ? value - d->limit : d->limit - value;
  if (!std::isfinite(value) || !std::isfinite(gap)) return false;
  CoreState* cs = ex.cs;
  cs->curOp = nullptr;
  *cell = value;
  if (cs->traceOn != 0) [[unlikely]] qorvaldump(iv);
  if (gap > std::fabs(step) * kTolerance) [[unlikely]] {
    endLoop(ex, doStmt, d);
  } else {
    ex.next = doStmt->next;
  }
  return true;
}

}  // namespace

void qorexdo(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  auto* d = static_cast<DoBlock*>(s->block);
  if (d == nullptr) return;
  if (d->state == DO_WHILE_PENDING) {
    // The WHILE list finished after a user function: straight to the test.
    d->state = DO_IDLE;
    whileTest(ex, s, d);
    return;
  }
  if (d->data != 0) {
    // The stack of open DO DATA loops has DO_DATA_DEPTH entries; a deeper
    // one is refused rather than written past it.
    if (cs->dataDepth >= DO_DATA_DEPTH) {
      hkMessage(179, 111, static_cast<int32_t>(DO_DATA_DEPTH));
      cs->msgNo = RC_HOSTERR;
      return;
    }
    cs->dataStack[cs->dataDepth++] = s->target;
    cs->dataRead = 0;
  }
  if (s->arg != nullptr) {
    double limit = 0;
    double step = 1.0;
    if (d->toVal.value == nullptr) {
      hkDiagf("qorexst: no variable");
      cs->msgNo = kStatusBadLimits;
      return;
    }
    if (!firstFinite(d->toVal.value, &limit)) {
      cs->msgNo = kStatusBadLimits;
      return;
    }
    releaseTemp(d->toVal);
    if (d->byVal.value != nullptr || d->byVal.name != nullptr) {
      if (!firstFinite(d->byVal.value, &step)) {
        cs->msgNo = kStatusBadLimits;
        return;
      }
      releaseTemp(d->byVal);
    }
    d->limit = limit;
    d->step = step;
    if (!indexStep(ex, s, d, true)) return;
  }
  whileStep(ex, s, s, d);
}

namespace {

[[gnu::noinline]] void loopEndGeneral(ExecState& ex, StmtRec* s, StmtRec* doStmt, DoBlock* d) {
  CoreState* cs = ex.cs;
  bool untilDone = false;
  if (d->state == DO_WHILE_PENDING) {
    // The WHILE list this END started finished after a user function: the
    // index has been stepped already; straight to the test.
    d->state = DO_IDLE;
    whileTest(ex, doStmt, d);
    return;
  }
  if (d->state == DO_UNTIL_PENDING) {
    // The UNTIL list finished after a user function: straight to its test.
    d->state = DO_IDLE;
    untilDone = true;
  } else if (d->data != 0) {
    if (cs->dataRead == 0) {
      endLoop(ex, doStmt, d);
      return;
    }
    cs->dataRead = 0;
  }
  if (hasUntil(d)) {
    if (!untilDone && !conditionList(ex, s, doStmt, d, d->untilOps, DO_UNTIL_PENDING, "UNTIL")) {
      return;
    }
    int32_t t = conditionTruth(cs, d->untilVal, "UNTIL");
    if (t != 0) {
      endLoop(ex, doStmt, d);
      return;
    }
  }
  if (doStmt->arg != nullptr && !indexStep(ex, doStmt, d, false)) return;
  whileStep(ex, s, doStmt, d);
}

}  // namespace

void qorexloopend(ExecState& ex, StmtRec* s) {
  StmtRec* doStmt = s->target;
  if (doStmt == nullptr || doStmt->kind != STMT_DO || doStmt->block == nullptr) return;
  auto* d = static_cast<DoBlock*>(doStmt->block);
  if (!plainTurn(ex, doStmt, d)) loopEndGeneral(ex, s, doStmt, d);
}

void qorexloopleave(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  if (cs->dataDepth > 0 && cs->dataStack[cs->dataDepth - 1] == s->target) --cs->dataDepth;
  ex.next = s->target;
}
