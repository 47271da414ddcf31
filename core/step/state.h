// How every core routine finds the step's CoreState: through the task's
// procedure record, which the procedure entry makes at step start.
#pragma once

#include "host/hostblock.h"
#include "protocol/corestate.h"

// The task's procedure record, or null before the step made one.
inline ProcRecord* qorprocrec() {
  HostBlock* hb = zhostblock;
  TaskContext* t = hb != nullptr ? hb->task : nullptr;
  if (t == nullptr || t->link == nullptr || t->link->holder == nullptr) return nullptr;
  return static_cast<ProcRecord*>(*hkTaskProcSlot(t));
}

// The CoreState of the running step, or null outside a step.
inline CoreState* qorstate() {
  ProcRecord* pr = qorprocrec();
  return pr != nullptr ? pr->core : nullptr;
}

// The task handle that host services take.
inline void* qortaskhandle() {
  HostBlock* hb = zhostblock;
  return hb != nullptr && hb->task != nullptr ? hb->task->handle : nullptr;
}
