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

// The choice the last BREAK question was answered with (0 cancel, 1 halt,
// 2 resume), or -1 when no question was asked since the attention handler
// was called. The question's service sets it.
extern int32_t hkBreakAnswer;

// At a safe point on the step's thread: when BREAK was pressed, runs the
// attention handler; when it answers HK_ATTN_STOP the step ends (this
// throws HkStepAbort with HK_END_HALT). After an end signal, or a halt
// that a long call's poll took, the step ends without asking.
void hkAttnPoll();

// A long call's poll (hkAttnState): the same, without throwing. Returns
// HK_ATTN_GO, HK_ATTN_CANCEL when the user cancelled the statement, or
// HK_ATTN_END when the step is to end; the end then comes at the next
// hkAttnPoll.
int32_t hkAttnStateImpl();

// Ends the step now (throws HkStepAbort) when a halt that a long call's
// poll took is pending; a BREAK not yet asked stays for later.
void hkAttnHaltTake();

// Clears BREAK, a halt not yet taken and the question's answer (a new step).
void hkAttnReset();

// The polls of the platform's own long passes (the data set engine's
// scans, sorts and index builds): every HK_ATTN_WORK units of work, the
// host's state. True when the pass is to stop (it fails with
// HK_ERR_INTERRUPTED, leaving what it was writing as it was); once true it
// stays true until a poll finds nothing pending.
constexpr int64_t HK_ATTN_WORK = int64_t{1} << 20;
inline int64_t hkAttnDone = 0;
inline bool hkAttnStop(int64_t work = 1) {
  hkAttnDone += work;
  if (hkAttnDone < HK_ATTN_WORK) return false;
  bool stop = hkAttnStateImpl() != HK_ATTN_GO;
  hkAttnDone = stop ? HK_ATTN_WORK : 0;
  return stop;
}

// End code of a step halted by BREAK.
constexpr int32_t HK_END_HALT = static_cast<int32_t>(HK_ATTN_STOP);

// Runs the termination callback once, if one is registered, and clears it.
// Returns false when the callback itself ended abnormally.
bool hkTermRun();

// The raise-exception stand-in: hands the code to the math-error handler.
void hkRaiseExceptionImpl(uint32_t code, uint32_t flags, uint32_t nargs, const uint64_t* args);

// The math-error kind of an exception code (0 for an unknown code).
uint32_t hkMathKindOf(uint32_t code);
