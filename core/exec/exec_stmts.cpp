// FREE, PAUSE, RESUME, RETURN and FINISH.
#include <cstring>

#include "core/step/errors.h"
#include "core/exec/eval.h"
#include "core/exec/exec_internal.h"
#include "core/link/link.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/step/release.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/values.h"
#include "host/hkcall.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "support/text/zstring.h"

namespace {

constexpr int16_t kItemModule = 2;
constexpr int16_t kStatusNoCopy = RC_HOSTERR + RC_NOMEM;
constexpr int32_t kReturnSlot = 8;

// FREE / ...: the "/" is an item of number 0 before the names kept.
bool slashItem(const SlistRec* it) { return it != nullptr && it->num == 0; }

// PAUSE *, STOP * and ABORT *: an item of number 0 and type 1.
bool starItem(const SlistRec* it) { return it != nullptr && it->num == 0 && it->type == 1; }

// A read-only value is never freed: (176,103) and the statement stops.
bool clearValue(CoreState* cs, ValueDesc* v) {
  if (v == nullptr) return true;
  if ((v->flags & VF_OPTPARAM) != 0) {
    int32_t len = v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
    hkMessage(176, 103, len, static_cast<const char*>(v->name != nullptr ? v->name + 1 : ""));
    cs->msgNo = RC_MSGISSUED;
    return false;
  }
  qorvalclear(v);
  return true;
}

bool named(const SlistRec* items, const char* name) {
  for (const SlistRec* it = items; it != nullptr; it = it->next) {
    if (it->name != nullptr && qornameeq(it->name, name) != 0) return true;
  }
  return false;
}

void freeModule(const SlistRec* it) {
  char name[32];
  int32_t len = it->name != nullptr ? static_cast<uint8_t>(it->name[0]) : 0;
  zblankmove(it->name != nullptr ? it->name + 1 : "", len, name, sizeof name);
  hkUpcase(name, sizeof name);
  ModuleRec* m = hkCall<QorSemModFindFn>(HK_VEC_PARSER, svcslot(PSV_SEMMODFIND), name);
  if (m != nullptr) hkCall<QorSemModFreeFn>(HK_VEC_PARSER, svcslot(PSV_SEMMODFREE), m);
}

// The value a RETURN gives back, when it is a number and the call's result
// holds a 1 x 1 cell of its own.
struct ReturnedCell {
  double value;
  uint32_t storeFlags;
};

bool returnedCell(const ValueDesc* v, const ValueDesc* result, ReturnedCell* out) {
  if (!qorvalscalarcell(v) || !qorvalscalarcell(result) || v->elemLen != sizeof(double) ||
      result->elemLen != sizeof(double)) {
    return false;
  }
  out->value = *static_cast<const double*>(v->data);
  out->storeFlags = v->storeFlags;
  return true;
}

// The returned number into the result, leaving the return slot empty, as
// the copy and the move would.
void storeReturned(CoreState* cs, ValueDesc* held, ValueDesc* result, const ReturnedCell& cell) {
  if (held->data != nullptr || held->handle != nullptr || held->rows != 0 || held->cols != 0 ||
      held->elemLen != 0 || held->type != VT_UNDEFINED) {
    qorvalclear(held);
  }
  held->storeFlags = 0;
  if (qorvalscalarcell(result)) {
    *static_cast<double*>(result->data) = cell.value;
    result->storeFlags = cell.storeFlags;
    return;
  }
  // The exit took the result's cell (it was bound as an argument too).
  ValueDesc one{};
  one.type = VT_NUMERIC;
  one.rows = 1;
  one.cols = 1;
  one.elemLen = sizeof(double);
  one.data = const_cast<double*>(&cell.value);
  one.storeFlags = cell.storeFlags;
  if (qorwcopy(&one, held) != 0) {
    cs->msgNo = kStatusNoCopy;
    qorstmterror();
    cs->msgNo = RC_FAILED;
    return;
  }
  qorvalmove(held, result);
}

}  // namespace

void qorexfree(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  SlistRec* first = s->items;
  if (slashItem(first)) {
    SymIter iter = symiterstart();
    for (ValueDesc* v = qorsymnext(*cs->curScope, &iter); v != nullptr; v = qorsymnext(*cs->curScope, &iter)) {
      if (named(first->next, v->name)) continue;
      if (!clearValue(cs, v)) return;
    }
    return;
  }
  for (SlistRec* it = first; it != nullptr; it = it->next) {
    if (it->num == kItemModule) {
      freeModule(it);
    } else if (!clearValue(cs, it->value)) {
      return;
    }
  }
}

void qorexpausestmt(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  SlistRec* it = s->items;
  if (starItem(it)) {
    ++cs->pauseDepth;
  } else if (it != nullptr) {
    qorprintitems(it);
    cs->msgNo = 0;
    ex.pausePrinted = true;
  }
  qorexpause(ex, s, ex.next);
}

void qorexresume(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  ModuleRec* top = cs->runModule;
  if (top == nullptr) {
    hkMessage(178, 55);
    return;
  }
  if (cs->curModule != cs->modules && qorexisimmed(cs->curModule)) {
    qoroplistfree(s->ops, 1);
    s->ops = nullptr;
  }
  while (cs->curModule != top && cs->curModule != nullptr && cs->curModule != cs->modules) {
    qorexleave(ex);
  }
  qorexpausepop(cs);
  if (cs->pauseDepth != 0) {
    --cs->pauseDepth;
  } else {
    hkMessage(178, 37, static_cast<const char*>(cs->curModule->name));
  }
  if (top->callStmt == top->resumeStmt) {
    ex.next = top->callStmt;
    ex.skipStep = true;
  } else {
    ex.next = top->resumeStmt;
  }
}

void qorexreturn(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  ModuleRec* m = cs->curModule;
  if (s->arg == nullptr) {
    if (ex.links != nullptr) {
      LinkReturn* r = ex.links;
      ex.links = r->next;
      ex.next = r->ret;
      if (cs->optDetails != 0) hkPrintf("Returning from link %8b.", static_cast<const char*>(r->name));
      qormemfree(r, sizeof(LinkReturn));
    } else if (ex.frame != nullptr) {
      qorexfinish(ex, s);
    } else {
      ex.next = nullptr;
    }
    return;
  }
  // A value has no caller to go to at the immediate level.
  if (qorexisimmed(m) || m->caller == nullptr) {
    hkMessage(179, 113);
    cs->msgNo = RC_HOSTERR;
    return;
  }
  ModuleCall* frame = qorexframeof(m);
  if (frame != nullptr) {
    if (frame->nres < 1 || qorwcopy(s->argValue, frame->slots[0]) != 0) cs->frameStatus = 1;
    qorexleave(ex);
    if (ex.frame == frame) {
      ex.result = 0;
      ex.done = true;
    }
    return;
  }
  ValueDesc* held = cs->slots[kReturnSlot - 1];
  StmtRec* callStmt = m->callStmt;
  OpRec* callOp = m->callOp;
  // A number returned into the call's 1 x 1 result is stored over the
  // result's own cell at the end: the copy into the return slot and the
  // move out of it would leave the same value there.
  ReturnedCell cell;
  bool direct = callOp != nullptr && callOp->nres >= 1 && returnedCell(s->argValue, callOp->slots[0].value, &cell);
  if (!direct && qorwcopy(s->argValue, held) != 0) {
    cs->msgNo = kStatusNoCopy;
    qorstmterror();
    cs->msgNo = RC_FAILED;
    return;
  }
  qorexleave(ex);
  if (callOp != nullptr && callOp->nres >= 1) {
    ValueDesc* result = callOp->slots[0].value;
    if (direct) {
      storeReturned(cs, held, result, cell);
    } else {
      qorvalmove(held, result);
    }
    ModuleRec* now = cs->curModule;
    bool framed = now != nullptr && now->caller != nullptr && now->caller->activeCall != nullptr;
    bool temp = result != nullptr && result->name != nullptr && result->name[0] >= 1 && result->name[1] == '#';
    if (cs->optPrint != 0 && !framed && result != nullptr && (cs->optPrintAll != 0 || !temp)) {
      qorprintlist(result);
    }
    // The call's argument temporaries are bound back: release them, as the
    // evaluator does after every other operation.
    if ((callOp->optype & OPT_KEEPTEMPS) == 0) qoroptmpfree(callOp);
  }
  ex.resuming = callStmt != nullptr;
  ex.resumeStmt = callStmt;
  ex.resumeAt = callOp != nullptr ? callOp->next : nullptr;
  ex.next = m->resumeStmt;
}

void qorexfinish(ExecState& ex, StmtRec*) {
  CoreState* cs = ex.cs;
  ModuleRec* m = cs->curModule;
  ModuleCall* frame = qorexframeof(m);
  if (frame == nullptr) return;
  StmtRec* callStmt = m->callStmt;
  OpRec* callOp = m->callOp;
  qorexleave(ex);
  if (ex.frame != nullptr && ex.frame == frame) {
    ex.result = 0;
    ex.done = true;
    return;
  }
  ex.resuming = callStmt != nullptr;
  ex.resumeStmt = callStmt;
  ex.resumeAt = callOp != nullptr ? callOp->next : nullptr;
}
