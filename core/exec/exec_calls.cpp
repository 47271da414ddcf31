// Starting calls of user modules: the checks the executor makes before a
// module is entered (defined, of the right kind, not running already), the
// entry (arguments bound, the module's scope, its hidden argument symbols)
// and the exit (arguments bound back, the local values released).
#include <cstring>

#include "core/exec/exec_internal.h"
#include "core/link/handlers.h"
#include "core/link/link_util.h"
#include "core/modules/module_args.h"
#include "core/modules/module_frames.h"
#include "core/step/neighbours.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/opcodes.h"
#include "protocol/rc.h"

namespace {

constexpr int16_t kStatusRunFunction = 1066;
// Parameters that get hidden argument symbols (more than a START can declare).
constexpr int32_t kHiddenArgs = 256;

// Loads a module without statements from the storage catalog, then from
// the module library. False after a hard failure of a catalog (the run ends).
bool loadIfEmpty(ExecState& ex, ModuleRec* m) {
  if (m->stmts != nullptr) return true;
  for (int32_t selector : {0, 1}) {
    int32_t rc = qormodload(m->name, selector, 1);
    if (rc < 0 || rc == 3) {
      qorexendstep(ex, ex.cs->curStmt);
      return false;
    }
    if (m->stmts != nullptr) return true;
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
    // The name was used as a function: no builtin has it, and no module.
    hkMessage(178, 56, "Function", static_cast<const char*>(m->name),
              ": no builtin function or module has that name");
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
      hkMessage(178, 56, "Module", static_cast<const char*>(m->name), "");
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
  // A status left by an earlier run must not become this run's.
  cs->frameStatus = 0;
  frame->status = 0;
  StmtRec* s = cs->curStmt;
  OpRec* op = s != nullptr ? s->ops : nullptr;
  if (frame->kind == MCK_FUNCTION) {
    functionPath(ex, frame->module, s, op, frame);
  } else {
    subroutinePath(ex, frame->module, s, op, frame);
  }
}

void qormodenter(ExecState& ex, ModuleRec* m, StmtRec* s, OpRec* op, ModuleCall* frame) {
  CoreState* cs = ex.cs;
  StmtRec* start = m->stmts;
  m->caller = cs->curModule;
  cs->curModule = m;
  m->active = 1;
  m->callStmt = s;
  m->callOp = op;
  m->resumeStmt = ex.next;
  ModuleFrame* mf = qormodframe(cs, m);
  int32_t params = mf->params;
  bool function = op != nullptr && frame == nullptr;
  if (frame != nullptr) {
    qorcallbind(start, frame, BIND_IN);
  } else if (function) {
    qorfuncargbind(start, op, BIND_IN);
  } else if (params == 0) {
    if (s != nullptr && s->items != nullptr) hkMessage(178, 63, static_cast<const char*>(m->name));
  } else {
    qorstmtargbind(s, start, m, BIND_IN);
  }
  if (cs->msgNo != 0) {
    // The binding failed: the module is left again at once.
    qorexleave(ex);
    return;
  }
  cs->curScope = mf->scope;
  if (params > 0) {
    ValueDesc* args[kHiddenArgs];
    int32_t n = 0;
    if (frame != nullptr) {
      for (; n < frame->nargs && n < kHiddenArgs; ++n) args[n] = frame->slots[frame->nres + n];
    } else if (function) {
      for (; n < op->narg && n < kHiddenArgs; ++n) args[n] = qoroparg(op, n + 1).value;
    } else {
      for (SlistRec* it = s->items; it != nullptr && n < kHiddenArgs; it = it->next) args[n++] = it->value;
    }
    qorhiddenargs(mf, start, args, n);
  }
  ex.next = start->next;
}

void qormodexit(int32_t) {
  CoreState* cs = qorstate();
  ModuleRec* m = cs->curModule;
  if (m == nullptr) return;
  StmtRec* start = m->stmts;
  cs->curStmt = start;
  ModuleFrame* mf = qormodframe(cs, m);
  ModuleCall* frame = qorexframeof(m);
  if (frame != nullptr) {
    frame->status = static_cast<int16_t>(cs->frameStatus);
    qorcallbind(start, frame, BIND_BACK);
  } else if (start != nullptr && mf->params > 0) {
    if (m->callOp != nullptr) {
      qorfuncargbind(start, m->callOp, BIND_BACK);
    } else {
      qorstmtargbind(start, m->callStmt, nullptr, BIND_BACK);
    }
  }
  m->active = 0;
  cs->curModule = m->caller != nullptr ? m->caller : cs->modules;
  // The module's own symbols stay, empty, for its next call; temporaries
  // keep their 1 x 1 cells, which the evaluator stores over. Under DEBUG
  // the release lists each symbol as it was left.
  if (cs->curScope != nullptr && cs->curScope != &cs->globalRoot) {
    if (cs->traceOn == 0 && cs->curScope == mf->scope) qormodframekeep(mf);
    qorsymclearlocals();
  }
  cs->curScope = qormodscopeof(cs, cs->curModule);
}
