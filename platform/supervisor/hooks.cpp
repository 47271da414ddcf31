#include "platform/supervisor/hooks.h"

#include "host/hkfpe.h"
#include "host/unwind.h"
#include "platform/supervisor/messages.h"

volatile std::sig_atomic_t hkBreakFlag = 0;

namespace {

void onInterrupt(int) { hkBreakFlag = 1; }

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
}

void hkAttnPoll() {
  if (hkBreakFlag == 0) return;
  hkBreakFlag = 0;
  HkAttnCallback* attn = hkHooks().attn;
  if (attn == nullptr) return;
  if (attn() == HK_ATTN_STOP) {
    hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_BREAK);
    throw HkStepAbort(HK_END_HALT);
  }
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
