// The module list: lookup, the pause-stack test, and the operations of the
// parser vector that open and free module definitions for the executor and
// the storage loader.
#include <cstring>

#include "host/hksupervisor.h"
#include "parser/coresvc.h"
#include "parser/parsermodule.h"
#include "parser/parserstate.h"
#include "support/zmodlist.h"
#include "support/text/zstring.h"

namespace {

// Caller chains are short; the bound only guards against a damaged chain.
constexpr int32_t kChainLimit = 1 << 20;

}  // namespace

bool qorsemhasfinish(const ModuleRec* m) {
  for (const StmtRec* s = m->stmts; s != nullptr; s = s->next) {
    if (s->kind == STMT_FINISH) return true;
  }
  return false;
}

bool qorsemistoplevel(const ModuleRec* m) {
  return m != nullptr && std::memcmp(m->name, "immed   ", 8) == 0;
}

void qorsemmodname(const char* ref, char* name32) {
  if (ref == nullptr || ref[0] == ' ' || ref[0] == '\0') {
    zblankmove("MAIN", 4, name32, 32);
  } else {
    std::memcpy(name32, ref, 32);
  }
}

bool qorsemonpausestack(CoreState* cs, const ModuleRec* m) {
  int32_t steps = 0;
  for (const ModuleRec* p = cs->runModule; p != nullptr && steps < kChainLimit; p = p->next) {
    for (const ModuleRec* q = p->caller; q != nullptr && steps < kChainLimit; q = q->caller) {
      if (q == m) return true;
      ++steps;
    }
  }
  return false;
}

namespace {

// A module whose statements are in use: running (the executor's call
// stack, frames included), or paused, or a caller of a paused module.
// Replacing or freeing it would pull the statements from under the run.
// (A START is parsed only while every running module is paused, so the
// parser's own test of the pause stack covers it.)
bool inUse(CoreState* cs, const ModuleRec* m) { return m->active != 0 || qorsemonpausestack(cs, m); }

}  // namespace

ModuleRec* qorsemmodlookup(CoreState* cs, const char* name32) { return zmodlistfind(cs, name32); }

ModuleRec* qorsemmodappend(CoreState* cs, const char* name32) {
  auto* m = static_cast<ModuleRec*>(qormemget(sizeof(ModuleRec)));
  std::memcpy(m->name, name32, sizeof m->name);
  zmodlistappend(cs, m);
  return m;
}

void qorsemmodreset(ModuleRec* m, const char* name32) {
  std::memcpy(m->name, name32, sizeof m->name);
  m->flag = 0;
  m->isFunction = 0;
  m->active = 0;
  m->stmts = nullptr;
  m->stmtTail = &m->stmts;
  m->callStmt = nullptr;
  m->resumeStmt = nullptr;
  m->symRoot = nullptr;
}

ModuleRec* qorsemmodfind(const char* name32) {
  return qorsemmodlookup(qorstate(), name32);
}

int32_t qorsemmodfree(ModuleRec* m) {
  if (m == nullptr) return 1;
  CoreState* cs = qorstate();
  if (inUse(cs, m)) {
    hkMessage(176, 1);
    return 2;
  }
  qormodsymfree(m);
  qormodstmtfree(m);
  return 0;
}

int32_t qorsemmodstart(const char* name, ModuleRec** out) {
  CoreState* cs = qorstate();
  char name32[32];
  qorsemmodname(name, name32);
  ModuleRec* m = qorsemmodlookup(cs, name32);
  if (m == nullptr) {
    m = qorsemmodappend(cs, name32);
  } else if (m->stmts != nullptr) {
    if (!qorsemhasfinish(m)) {
      hkMessage(176, 90);
      return -1;
    }
    hkMessage(176, 69, name32);
    if (inUse(cs, m)) {
      hkMessage(176, 1);
      return 1;
    }
    qormodsymfree(m);
    qormodstmtfree(m);
  }
  qorsemmodreset(m, name32);
  *out = m;
  return 0;
}
