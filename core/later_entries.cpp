// Placeholders of the services listed in later_entries.h, exec.h and
// link.h. Linking accepts every statement and running does nothing yet, so
// a step reads its whole input; the first statement run says so.
#include "core/later_entries.h"

#include "core/exec.h"
#include "core/link.h"
#include "core/neighbours.h"
#include "core/state.h"
#include "protocol/rc.h"

namespace {
bool runNoted = false;
}  // namespace

void qorlaterreset() { runNoted = false; }

int32_t qorresolve(ModuleRec*) { return 0; }

int32_t qorexst() {
  if (!runNoted) qornotavailable("Running statements");
  runNoted = true;
  return 0;
}


ModuleRec* qormodfind(const char*, int32_t) {
  qornotavailable("Finding modules for function modules");
  return nullptr;
}

int32_t qorcallnew(CoreState*, const char*, int32_t, ValueDesc**, ValueDesc*, int32_t,
                   ModuleCall** out) {
  if (out != nullptr) *out = nullptr;
  qornotavailable("Calling modules from function modules");
  return RC_CALLFAIL;
}

int32_t qorcallrun(ModuleCall*) {
  qornotavailable("Calling modules from function modules");
  return RC_CALLFAIL;
}

void qorcallfree(ModuleCall*) {}

ModuleCall* qorcallget() { return nullptr; }

void qorcallset(ModuleCall*) { qornotavailable("Calling modules from function modules"); }

ValueDesc* qorcallargget(int32_t) { return nullptr; }

void qorcallargstore(int32_t, ValueDesc*) {
  qornotavailable("Calling modules from function modules");
}

void qorcallargload(int32_t, ValueDesc*) {
  qornotavailable("Calling modules from function modules");
}

void qorcallresstore(int32_t) { qornotavailable("Calling modules from function modules"); }
