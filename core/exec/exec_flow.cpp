// The executor's control transfers: pausing, unwinding to the top level,
// leaving modules, the end of a statement list and DO DATA exits.
#include <cstddef>
#include <cstring>

#include "core/exec/exec_internal.h"
#include "core/link/link_util.h"
#include "core/step/errors.h"
#include "core/step/memory.h"
#include "core/step/release.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"

namespace {

constexpr int32_t kResultStop = 299;

// A pause record keeps the DO DATA loops that the paused run had open, so
// that statements run meanwhile at the immediate level start with an empty
// stack, and RESUME gives the loops back.
struct PauseRecord {
  ModuleRec rec;
  uint8_t dataRead;
  int32_t dataDepth;
  StmtRec* dataStack[DO_DATA_DEPTH];
};
static_assert(offsetof(PauseRecord, rec) == 0);

PauseRecord* pauseRecordOf(ModuleRec* m) { return reinterpret_cast<PauseRecord*>(m); }

ModuleRec* takePauseRecord(CoreState* cs) {
  ModuleRec* p = cs->freePause;
  if (p != nullptr) {
    cs->freePause = p->next;
    // A reused record drops the statements read while it was current.
    qormodstmtfree(p);
  } else {
    p = &static_cast<PauseRecord*>(qormemget(sizeof(PauseRecord)))->rec;
  }
  std::memset(pauseRecordOf(p), 0, sizeof(PauseRecord));
  std::memset(p->name, ' ', sizeof p->name);
  std::memcpy(p->name, "immed", 5);
  p->stmtTail = &p->stmts;
  return p;
}

}  // namespace

bool qorexframeabove(const ModuleRec* m) {
  for (const ModuleRec* t = m != nullptr ? m->caller : nullptr; t != nullptr; t = t->caller) {
    if (t->activeCall != nullptr) return true;
  }
  return false;
}

ModuleCall* qorexframeof(const ModuleRec* m) {
  if (m == nullptr || m->caller == nullptr) return nullptr;
  ModuleCall* f = m->caller->activeCall;
  return f != nullptr && f->module == m ? f : nullptr;
}

void qorexframehandover(ExecState& ex, int16_t status) {
  CoreState* cs = ex.cs;
  ex.frame->status = status;
  cs->frameStatus = static_cast<uint16_t>(status);
  // The status is the frame's now: its runner decides what follows.
  cs->msgNo = 0;
  while (cs->curModule != nullptr && cs->curModule->activeCall != ex.frame &&
         cs->curModule != cs->modules) {
    qorexleave(ex);
  }
  ex.result = 0;
  ex.done = true;
}

void qorexpause(ExecState& ex, StmtRec* current, StmtRec* next) {
  CoreState* cs = ex.cs;
  ModuleRec* m = cs->curModule;
  if (ex.frame != nullptr) {
    // A module run through a frame cannot wait at the immediate level: the
    // frame's runner is still inside its operation.
    qorexframehandover(ex, RC_FAILED);
    return;
  }
  if (cs->msgNo == RC_EXECNOW) {
    ++cs->pauseDepth;
  } else if (!ex.pausePrinted && !qorexisimmed(m)) {
    hkMessage(178, 54, static_cast<const char*>(m->name));
    if (cs->optDetails != 0) qortraceback(m, current, 0);
  }
  ModuleRec* p = takePauseRecord(cs);
  p->caller = m;
  p->callStmt = current;
  p->resumeStmt = next;
  PauseRecord* saved = pauseRecordOf(p);
  saved->dataRead = cs->dataRead;
  saved->dataDepth = cs->dataDepth;
  std::memcpy(saved->dataStack, cs->dataStack, sizeof saved->dataStack);
  cs->dataDepth = 0;
  cs->dataRead = 0;
  p->next = cs->runModule;
  cs->runModule = p;
  cs->curModule = p;
  cs->immediate = 1;
  cs->msgNo = 0;
  cs->linkTop = ex.links;
  ex.done = true;
}

void qorexpausepop(CoreState* cs) {
  ModuleRec* top = cs->runModule;
  cs->runModule = top->next;
  top->next = cs->freePause;
  cs->freePause = top;
  cs->curModule = top->caller;
  // Loops opened at the immediate level are left with it.
  const PauseRecord* saved = pauseRecordOf(top);
  cs->dataRead = saved->dataRead;
  cs->dataDepth = saved->dataDepth;
  std::memcpy(cs->dataStack, saved->dataStack, sizeof cs->dataStack);
}

void qorexleave(ExecState& ex) {
  CoreState* cs = ex.cs;
  ModuleRec* m = cs->curModule;
  if (m == nullptr) return;
  qormodexit(0);
  // Whatever the exit did, the caller is current afterwards.
  if (cs->curModule == m) cs->curModule = m->caller != nullptr ? m->caller : cs->modules;
}

void qorexunwind(ExecState& ex) {
  CoreState* cs = ex.cs;
  while (cs->runModule != nullptr) {
    ModuleRec* p = cs->runModule;
    while (cs->curModule != p && cs->curModule != nullptr && cs->curModule != cs->modules) {
      qorexleave(ex);
    }
    cs->runModule = p->next;
    p->next = cs->freePause;
    cs->freePause = p;
    cs->curModule = p->caller;
  }
  while (cs->curModule != nullptr && cs->curModule != cs->modules) qorexleave(ex);
  if (cs->curModule == nullptr) cs->curModule = cs->modules;
  cs->pauseDepth = 0;
  cs->dataRead = 0;
  cs->dataDepth = 0;
  cs->frameStatus = 0;
  cs->curScope = &cs->globalRoot;
  cs->linkTop = nullptr;
  ModuleRec* caller = cs->curModule->caller;
  if (caller != nullptr && caller->activeCall != nullptr) {
    if (cs->callFree != nullptr) cs->callFree(caller->activeCall);
    caller->activeCall = nullptr;
  }
  ex.links = nullptr;
  ex.done = true;
}

void qorexendoflist(ExecState& ex) {
  CoreState* cs = ex.cs;
  for (;;) {
    ModuleRec* m = cs->curModule;
    if (m == nullptr || m->caller == nullptr || qorexisimmed(m)) {
      ex.done = true;
      return;
    }
    if (m->isFunction != 0) {
      hkMessage(178, 65);
      if (m->callStmt != nullptr) qorexprintitem(m->callStmt);
      ex.result = kResultStop;
      qorexunwind(ex);
      return;
    }
    StmtRec* resume = m->resumeStmt;
    qorexleave(ex);
    ex.next = resume;
    if (cs->msgNo == 0) return;
  }
}

void qorexprintitem(const StmtRec* s) {
  const SlistRec* it = s != nullptr ? s->items : nullptr;
  if (it == nullptr || it->value == nullptr) return;
  // The item goes to the procedure output; the mode in force comes back.
  int32_t old = hkPrintMode(0, 1);
  const ValueDesc* v = it->value;
  if (v != nullptr && v->type == VT_CHARACTER && v->data != nullptr) {
    hkPrintPut(0, static_cast<const char*>(v->data), static_cast<int32_t>(v->elemLen), -1);
  }
  hkPrintLineEnd(0);
  hkPrintMode(0, old);
}

void qorexdataresult(ExecState& ex, int32_t result) {
  CoreState* cs = ex.cs;
  if (result == 0 || cs->dataDepth <= 0) return;
  if (cs->pauseDepth != 0) {
    cs->dataRead = 0;
    return;
  }
  ex.next = cs->dataStack[--cs->dataDepth];
}

void qorexendstep(ExecState& ex, const StmtRec* s) {
  CoreState* cs = ex.cs;
  int32_t p = s != nullptr ? s->srcPos : 0;
  if (p >= 0) {
    hkMessage(179, 1200, qorposline(p), qorposcol(p));
  } else {
    hkMessage(179, 1201, qorposline(-p), qorposcol(-p));
  }
  cs->errorState = 1;
  ex.result = RC_ENDRUN;
  ex.done = true;
}
