// Starting calls of user modules: the checks the executor makes before a
// module is entered (defined, of the right kind, not running already), and
// the entry and exit themselves.
//
// Entering a module (binding its arguments to its parameters, its scope,
// its hidden argument symbols) and leaving it (binding back) come with the
// module calls; until then qormodenter refuses with a numbered message, so
// no module is ever current during a run and qormodexit is never reached
// with one.
#include <cstring>

#include "core/exec_internal.h"
#include "core/handlers.h"
#include "core/neighbours.h"
#include "core/state.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/opcodes.h"
#include "protocol/rc.h"

namespace {

constexpr int16_t kStatusRunFunction = 1066;

// Loads a module without statements from the storage catalog, then from
// the module library. False after a hard failure of a catalog (the run ends).
bool loadIfEmpty(ExecState& ex, ModuleRec* m) {
  if (m->stmts != nullptr) return true;
  int32_t rc = qormodload(m->name, 0, 1);
  if (rc < 0 || rc == 3) {
    ex.result = RC_ENDRUN;
    ex.done = true;
    return false;
  }
  if (m->stmts != nullptr) return true;
  rc = qormodload(m->name, 1, 1);
  if (rc < 0 || rc == 3) {
    ex.result = RC_ENDRUN;
    ex.done = true;
    return false;
  }
  return true;
}

bool alreadyActive(CoreState* cs, ModuleRec* m) {
  if (m->active == 0) return false;
  hkMessage(178, 57, static_cast<const char*>(m->name));
  cs->msgNo = RC_HOSTERR;
  return true;
}

void functionPath(ExecState& ex, ModuleRec* m, StmtRec* s, OpRec* op, ModuleCall* frame) {
  CoreState* cs = ex.cs;
  if (!loadIfEmpty(ex, m)) return;
  if (m->stmts == nullptr) {
    hkMessage(178, 56, static_cast<const char*>(m->name));
    cs->msgNo = RC_HOSTERR;
    return;
  }
  if (m->isFunction == 0) {
    hkMessage(176, 39, static_cast<const char*>(m->name));
    cs->msgNo = RC_HOSTERR;
    return;
  }
  if (alreadyActive(cs, m)) return;
  qormodenter(ex, m, s, op, frame);
}

void subroutinePath(ExecState& ex, ModuleRec* m, StmtRec* s, OpRec* op, ModuleCall* frame) {
  CoreState* cs = ex.cs;
  if (m == nullptr) return;
  if (!loadIfEmpty(ex, m)) return;
  if (m->stmts == nullptr) {
    if (std::memcmp(m->name, "MAIN    ", 8) == 0 && m->name[8] == ' ') {
      hkMessage(178, 83);
    } else {
      hkMessage(178, 56, static_cast<const char*>(m->name));
      cs->msgNo = RC_HOSTERR;
    }
    return;
  }
  if (m->isFunction != 0) {
    cs->msgNo = kStatusRunFunction;
    return;
  }
  if (alreadyActive(cs, m)) return;
  qormodenter(ex, m, s, op, frame);
}

}  // namespace

int32_t qoropuserfunc(OpRec*, CoreState*, int32_t) { return RC_USERFUNC; }

void qorexcallfunc(ExecState& ex, StmtRec* s, OpRec* op) {
  if (op == nullptr) return;
  if (op->code != OP_USERFUNC) hkDiagf("funrun not right opcode=%d", static_cast<int32_t>(op->code));
  auto* m = static_cast<ModuleRec*>(qoropcallee(op));
  if (m == nullptr) {
    ex.cs->msgNo = RC_CALLFAIL;
    return;
  }
  functionPath(ex, m, s, op, nullptr);
}

void qorexcallrun(ExecState& ex, StmtRec* s) { subroutinePath(ex, s->targetModule, s, nullptr, nullptr); }

void qorexcallframe(ExecState& ex) {
  CoreState* cs = ex.cs;
  ModuleCall* frame = cs->curModule != nullptr ? cs->curModule->activeCall : nullptr;
  if (frame == nullptr || frame->module == nullptr) {
    cs->msgNo = RC_CALLFAIL;
    ex.done = true;
    return;
  }
  ex.frame = frame;
  StmtRec* s = cs->curStmt;
  OpRec* op = s != nullptr ? s->ops : nullptr;
  if (frame->kind == MCK_FUNCTION) {
    functionPath(ex, frame->module, s, op, frame);
  } else {
    subroutinePath(ex, frame->module, s, op, frame);
  }
}

void qormodenter(ExecState&, ModuleRec*, StmtRec*, OpRec*, ModuleCall*) {
  qornotavailable("Running user modules");
  if (CoreState* cs = qorstate()) cs->msgNo = RC_HOSTERR;
}

void qormodexit(int32_t) {
  CoreState* cs = qorstate();
  ModuleRec* m = cs->curModule;
  if (m == nullptr) return;
  m->active = 0;
  cs->curModule = m->caller != nullptr ? m->caller : cs->modules;
}
