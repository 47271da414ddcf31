// The solver extension: the LAPACK inverse (word 8) and full sweep (word 6)
// of large matrices. The core puts its threshold callback into word 10; it
// tells whether the variable of a kind is set. When VYXQKR_INV_THRESH or
// VYXQKR_SWEEP_THRESH is set to a whole number, matrices of a lower order
// are handed back to the core. A refusal is never an error: the core then
// computes the result itself, with its own pivot rules.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "host/hkinstance.h"
#include "platform/extensions/qorsolve_lapack.h"
#include "platform/extensions/registry.h"
#include "platform/kernel/session.h"
#include "platform/supervisor/sinks.h"

namespace {

// Kinds of the threshold callback.
constexpr int32_t kSweepThresh = 3;
constexpr int32_t kInvThresh = 5;

using ThreshFn = int32_t(int32_t kind);

struct ThreshName {
  int32_t kind;
  const char* variable;
};
constexpr ThreshName kThreshNames[] = {{kSweepThresh, "VYXQKR_SWEEP_THRESH"},
                                       {kInvThresh, "VYXQKR_INV_THRESH"}};

// The smallest order the solver takes for a kind: 0 unless the core's
// callback says the variable is set and it holds a whole number.
int64_t minimumOrder(void* iface, int32_t kind) {
  auto* cb = reinterpret_cast<ThreshFn*>(static_cast<HkInterface*>(iface)->word[HK_QORSOLVE_THRESH_CB]);
  if (cb == nullptr || cb(kind) != 0) return 0;
  for (const ThreshName& t : kThreshNames) {
    if (t.kind != kind) continue;
    const char* text = std::getenv(t.variable);
    if (text == nullptr) return 0;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0) return 0;
    return v;
  }
  return 0;
}

void trace(const char* what, int32_t n, int32_t status) {
  if (!hkSession().traceOffload) return;
  try {
    std::string line = std::string("qorsolve ") + what + " of order " + std::to_string(n) +
                       (status == HK_SOLVE_OK ? " done" : " refused") + "\n";
    hkSinkWriteText(hkLogSink(), "", line);
  } catch (const std::bad_alloc&) {
    // The trace line is lost; the result stands.
  }
}

int32_t solveWith(void* iface, double* data, int32_t n, int32_t kind, const char* what,
                  int32_t (*solver)(double*, int32_t)) {
  if (iface == nullptr || data == nullptr || n < 1) return HK_SOLVE_REFUSED;
  int32_t status = n < minimumOrder(iface, kind) ? HK_SOLVE_REFUSED : solver(data, n);
  trace(what, n, status);
  return status;
}

int32_t inverse(void* iface, double* data, int32_t n) {
  return solveWith(iface, data, n, kInvThresh, "inverse", &hkSolveLapackInverse);
}

int32_t sweep(void* iface, double* data, int32_t n) {
  return solveWith(iface, data, n, kSweepThresh, "sweep", &hkSolveLapackSweep);
}

template <typename Fn>
void* word(Fn* fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

int32_t qorsolveOpen(HkPlatformExtension* ext, void*) {
  ext->iface.word[HK_QORSOLVE_THRESH_CB] = nullptr;
  ext->iface.word[HK_QORSOLVE_SWEEP] = word<HkSolveFn>(&sweep);
  ext->iface.word[HK_QORSOLVE_INVERSE] = word<HkSolveFn>(&inverse);
  return 0;
}
