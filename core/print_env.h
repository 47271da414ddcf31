// The core services that printing and RESET use: the step's state, step
// memory and work memory. They are reached through the core's own service
// vector (component 147), which the core registers at the start of the step.
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "protocol/corestate.h"
#include "protocol/servicevector.h"

inline CoreState* qorprtstate() {
  return hkCall<QorStateFn>(HK_VEC_CORE, svcslot(CSV_STATE));
}

// |n| zero-filled bytes of step memory; never null.
inline void* qorprtmemget(int32_t n) {
  return hkCall<QorMemGetFn>(HK_VEC_CORE, svcslot(CSV_MEMGET), n);
}

inline void qorprtmemfree(void* block, int32_t n) {
  hkCall<QorMemFreeFn>(HK_VEC_CORE, svcslot(CSV_MEMFREE), block, n);
}

// n bytes of work memory, also stored in *cell; null when refused.
inline void* qorprttmpget(void** cell, int64_t n) {
  return hkCall<QorTmpGetFn>(HK_VEC_CORE, svcslot(CSV_TMPGET), cell, n);
}

inline void qorprttmpfree(void** cell) {
  hkCall<QorTmpFreeFn>(HK_VEC_CORE, svcslot(CSV_TMPFREE), cell);
}
