#include "support/zmodlist.h"

#include "protocol/compiled.h"
#include "protocol/corestate.h"

void zmodlistappend(CoreState* cs, ModuleRec* m) {
  m->stmtTail = &m->stmts;
  if (cs->modulesTail != nullptr) {
    cs->modulesTail->next = m;
  } else {
    cs->modules = m;
  }
  cs->modulesTail = m;
}
