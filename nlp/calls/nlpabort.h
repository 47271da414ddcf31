// The end of an optimization call at a check of its own that failed: an
// internal inconsistency (HK_END_INTERNAL) or a scratch file that could not
// be written or read (HK_END_WORK_IO, after the host's status report). The
// abort unwinds through the call like a step abort, and the call's entry
// (znlpguardcall) takes it: the call ends with a numbered message and a
// failure code, and the step goes on. An abort raised anywhere else, by the
// core or the host while a user module runs, passes on to the step runner.
#pragma once

#include <cstdint>

#include "host/hksupervisor.h"
#include "protocol/funcmodule.h"

// The code of the module's own abort in flight; 0 when none is.
inline int32_t znlpabortcode = 0;

[[noreturn]] inline void znlpabort(int32_t code) {
  znlpabortcode = code;
  hkAbort(code, 0);
}

// Runs one call's entry: a call ended by znlpabort returns RC_MSGISSUED
// after (179,633) or (179,634) with the call's name. Whatever way the call
// ends, the floating-point flags that its own arithmetic left are cleared:
// an overflow of the technique is the technique's to handle, not an error
// of the statement.
int32_t znlpguardcall(ModuleFn entry, const char* name, ValueDesc** args, int32_t* nargs);
