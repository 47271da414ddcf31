#include "platform/supervisor/hooks.h"

#include <time.h>

#include "host/hkfpe.h"
#include "host/unwind.h"
#include "platform/extensions/registry.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/watchdog.h"

volatile std::sig_atomic_t hkBreakFlag = 0;
volatile std::sig_atomic_t hkEndSignal = 0;
int32_t hkBreakAnswer = -1;

namespace {

// A halt that a long call's poll took: the step ends at the next safe point.
bool haltPending = false;

void onInterrupt(int) { hkBreakFlag = 1; }

// Seconds on the monotonic clock (clock_gettime may be called in a handler).
long monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec);
}

volatile long endSignalSecond = 0;

void onEndSignal(int sig) {
  if (hkEndSignal != 0) {
    // Asked again later: the step did not reach a safe point in time. A
    // repeat within the same moment (timeout(1) signals the child and its
    // group) is the same request.
    if (monotonicSeconds() - endSignalSecond >= 2) {
      hkRChildrenKill();
      std::signal(sig, SIG_DFL);
      std::raise(sig);
    }
    return;
  }
  endSignalSecond = monotonicSeconds();
  hkEndSignal = sig;
  hkBreakFlag = 1;
  hkEndWatchdogWake();
}

struct MathKindRow {
  uint32_t code;
  uint32_t kind;
};

// Exception code -> the core's math-error kind.
constexpr MathKindRow kMathKinds[] = {
    {HK_EXC_FLT_DIVIDE_BY_ZERO, HK_MATH_ZERODIVIDE},
    {0xC0000094u, HK_MATH_ZERODIVIDE},  // integer division by zero
    {HK_EXC_FLT_OVERFLOW, HK_MATH_OVERFLOW},
    {0xC0000093u, HK_MATH_UNDERFLOW},
    {HK_EXC_FLT_INVALID, HK_MATH_INVALID},
    {HK_EXC_DOMAIN, HK_MATH_DOMAIN},
};

}  // namespace

HkHooks& hkHooks() {
  static HkHooks h;
  return h;
}

void hkHooksReset() { hkHooks() = HkHooks{}; }

void hkBreakSignalInstall() {
  struct sigaction sa {};
  sa.sa_handler = &onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  // Without SA_RESTART: a read that waits for input returns, so that the
  // step reaches its next safe point.
  struct sigaction end {};
  end.sa_handler = &onEndSignal;
  sigemptyset(&end.sa_mask);
  end.sa_flags = 0;
  sigaction(SIGTERM, &end, nullptr);
  sigaction(SIGHUP, &end, nullptr);
}

namespace {

// Takes a pending BREAK: asks the attention handler what to do. An end
// signal, or a halt taken before, leaves hkBreakFlag or haltPending set, so
// that every later poll reports the end too.
int32_t attnTake() {
  if (hkEndSignal != 0 || haltPending) return HK_ATTN_END;
  if (hkBreakFlag == 0) return HK_ATTN_GO;
  hkBreakFlag = 0;
  HkAttnCallback* attn = hkHooks().attn;
  if (attn == nullptr) return HK_ATTN_GO;
  hkBreakAnswer = -1;
  if (attn() == HK_ATTN_STOP) {
    haltPending = true;
    return HK_ATTN_END;
  }
  return hkBreakAnswer == 0 ? HK_ATTN_CANCEL : HK_ATTN_GO;
}

}  // namespace

void hkAttnPoll() {
  if (hkBreakFlag == 0 && !haltPending) return;
  if (attnTake() != HK_ATTN_END) return;
  hkBreakFlag = 0;
  haltPending = false;
  if (int sig = hkEndSignal; sig != 0) {
    hkEndWatchdogNoted();
    hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_END_SIGNAL, sig == SIGHUP ? "SIGHUP" : "SIGTERM");
  } else {
    hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_BREAK);
  }
  throw HkStepAbort(HK_END_HALT);
}

void hkAttnHaltTake() {
  if (haltPending) hkAttnPoll();
}

int32_t hkAttnStateImpl() {
  if (hkBreakFlag == 0 && !haltPending) return HK_ATTN_GO;
  return attnTake();
}

void hkAttnReset() {
  hkBreakFlag = 0;
  haltPending = false;
  hkBreakAnswer = -1;
}

bool hkTermRun() {
  HkHooks& h = hkHooks();
  HkTermCallback* cb = h.term;
  h.term = nullptr;
  h.termDatum = nullptr;
  if (cb == nullptr) return true;
  try {
    cb();
  } catch (const HkStepAbort& a) {
    hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_TERM_ABORT, a.endCode());
    return false;
  }
  return true;
}

uint32_t hkMathKindOf(uint32_t code) {
  for (const MathKindRow& r : kMathKinds) {
    if (r.code == code) return r.kind;
  }
  return 0;
}

void hkRaiseExceptionImpl(uint32_t code, uint32_t flags, uint32_t nargs, const uint64_t* args) {
  HkMathCallback* math = hkHooks().math;
  if (math == nullptr) return;
  HkMathRecord record{};
  record.code = code;
  record.flags = flags;
  record.nargs = nargs;
  record.args = args;
  record.kind = hkMathKindOf(code);
  math(&record);  // may leave through the resume service; returning goes on
}
