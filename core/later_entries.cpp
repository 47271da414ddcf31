// Placeholders of the call-frame services listed in later_entries.h.
#include "core/later_entries.h"

#include "core/neighbours.h"
#include "core/state.h"
#include "protocol/rc.h"

void qorlaterreset() {}

int32_t qorcallnew(CoreState*, const char*, int32_t, ValueDesc**, ValueDesc*, int32_t,
                   ModuleCall** out) {
  // Cleared before the refusal, so a caller that looks at the frame after RC_CALLFAIL reads null;
  // out may itself be null.
  if (out != nullptr) *out = nullptr;
  qornotavailable("Calling modules from function modules");
  return RC_CALLFAIL;
}

int32_t qorcallrun(ModuleCall*) {
  qornotavailable("Calling modules from function modules");
  return RC_CALLFAIL;
}

void qorcallfree(ModuleCall*) {}

// Null without a message, in line with qorcallnew, which hands out no frame.
ModuleCall* qorcallget() { return nullptr; }

void qorcallset(ModuleCall*) { qornotavailable("Calling modules from function modules"); }

ValueDesc* qorcallargget(int32_t) { return nullptr; }

// There is no status to return, so the message alone tells that nothing was stored.
void qorcallargstore(int32_t, ValueDesc*) {
  qornotavailable("Calling modules from function modules");
}

void qorcallargload(int32_t, ValueDesc*) {
  qornotavailable("Calling modules from function modules");
}

void qorcallresstore(int32_t) { qornotavailable("Calling modules from function modules"); }
