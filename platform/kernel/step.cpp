/*
 * Brackets one procedure entry between hkStepBegin and hkStepEnd and folds the ways it can finish
 * into one end code. Both runners go through runGuarded, which turns an abort exception into its
 * code; hkStepRun acquires the module by name first. hkExitStatus then maps the end code and the
 * count of ERROR lines to a process status.
 */
#include "platform/kernel/step.h"

#include <string>

#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "platform/kernel/host.h"
#include "platform/kernel/modules.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/messages.h"

namespace {

int32_t runGuarded(HkProcEntry entry) {
  int32_t endCode = HK_END_NORMAL;
  try {
    endCode = entry();
  } catch (const HkStepAbort& a) {
    endCode = a.endCode();
  } catch (const HkMathResume&) {
    hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_STRAY_RESUME);
    endCode = HK_END_INTERNAL;
  }
  // The termination run comes after the catch, so an aborted step gets it too. Its failure
  // replaces only a normal end; an abort keeps its own code.
  if (!hkTermRun() && endCode == HK_END_NORMAL) endCode = HK_END_INTERNAL;
  return endCode;
}

}  // namespace

int32_t hkStepRunEntry(HkProcEntry entry) {
  hkStepBegin();
  int32_t endCode = runGuarded(entry);
  hkStepEnd();
  return endCode;
}

int32_t hkStepRun(const char* name) {
  hkStepBegin();
  // Stands for a failed load as well.
  int32_t endCode = HK_END_INTERNAL;
  HkModuleRecord* core = nullptr;
  int32_t length = 0;
  while (name[length] != '\0') ++length;
  int32_t rc = hkModuleAcquire(name, length, &core);
  if (rc != HK_OK) {
    std::string why = hkStatusDetailTake();
    hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_CORE_LOAD, why.c_str());
  } else if (core->image->block->kind != MK_PROCEDURE) {
    hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_CORE_LOAD, "it is not a procedure module");
  } else {
    endCode = runGuarded(reinterpret_cast<HkProcEntry>(core->image->block->entry));
  }
  hkStepEnd();
  return endCode;
}

int hkExitStatus(int32_t endCode, int64_t errorLines) {
  switch (endCode) {
    // End code 4 follows warnings as well as errors: only an ERROR line
    // makes it a failed step.
    case HK_END_NORMAL:
    case HK_END_ERROR: return errorLines > 0 ? HK_EXIT_ERRORS : HK_EXIT_OK;
    case HK_END_ERROR_PENDING: return HK_EXIT_ERRORS;
    case HK_END_HALT: return HK_EXIT_HALTED;
    default: return HK_EXIT_ABORTED;
  }
}
