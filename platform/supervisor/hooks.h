// The step's hooks: the termination callback, the attention (BREAK)
// handler and the math-error handler, with the BREAK flag that the signal
// handler sets.
#pragma once

#include <csignal>
#include <cstdint>

#include "host/hksupervisor.h"

struct HkHooks {
  HkTermCallback* term = nullptr;
  void* termDatum = nullptr;
  HkAttnCallback* attn = nullptr;
  HkMathCallback* math = nullptr;
};

HkHooks& hkHooks();
void hkHooksReset();

// Set from the SIGINT handler; nothing else happens in the handler.
extern volatile std::sig_atomic_t hkBreakFlag;

// The signal (SIGTERM or SIGHUP) that asked the step to end, or 0. Its
// handler also sets hkBreakFlag, so the step ends at the next safe point
// like a halt at BREAK, with its output written out; the same signal two
// seconds or more later ends the process at once.
extern volatile std::sig_atomic_t hkEndSignal;

// Installs the SIGINT handler that sets hkBreakFlag and the SIGTERM and
// SIGHUP handler that sets hkEndSignal.
void hkBreakSignalInstall();

// At a safe point on the step's thread: when BREAK was pressed, runs the
// attention handler; when it answers HK_ATTN_STOP the step ends (this
// throws HkStepAbort with HK_END_HALT). After an end signal the step ends
// without asking.
void hkAttnPoll();

// End code of a step halted by BREAK.
constexpr int32_t HK_END_HALT = static_cast<int32_t>(HK_ATTN_STOP);

// Runs the termination callback once, if one is registered, and clears it.
// Returns false when the callback itself ended abnormally.
bool hkTermRun();

// The raise-exception stand-in: hands the code to the math-error handler.
void hkRaiseExceptionImpl(uint32_t code, uint32_t flags, uint32_t nargs, const uint64_t* args);

// The math-error kind of an exception code (0 for an unknown code).
uint32_t hkMathKindOf(uint32_t code);
