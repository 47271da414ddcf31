// The module lookup of function modules: a user module by its 32-character
// name, with as many parameters as the caller has arguments.
#include "core/modules/call_frames.h"
#include "core/link/link_util.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "support/zmodlist.h"

ModuleRec* qormodfind(const char* name32, int32_t nargs) {
  CoreState* cs = qorstate();
  ModuleRec* m = zmodlistfind(cs, name32);
  if (m != nullptr && m->stmts == nullptr) m = nullptr;
  if (m == nullptr) {
    hkMessage(178, 56, "Module", name32, "");
    return nullptr;
  }
  int32_t params = qorlinkparamcount(m);
  if (params != nargs) {
    // The message says what the caller gave: more arguments than the module
    // has parameters are too many.
    hkMessage(176, params < nargs ? 4 : 5, name32);
    return nullptr;
  }
  return m;
}
