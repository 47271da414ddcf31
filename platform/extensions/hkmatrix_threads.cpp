#include "platform/extensions/hkmatrix_threads.h"

#include <cfenv>
#include <new>
#include <system_error>
#include <thread>

namespace {

constexpr int32_t kMaxParts = HKM_MAX_PARTS;
constexpr int kWatched = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID;

int32_t threadCount() {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n > static_cast<unsigned>(kMaxParts) ? kMaxParts : static_cast<int32_t>(n);
}

struct Part {
  HkmPartFn* fn;
  void* context;
  int32_t index;
  int64_t first;
  int64_t last;
  int flags = 0;
};

void runPart(Part* p, const fenv_t* env) {
  std::fesetenv(env);
  std::feclearexcept(kWatched);
  p->fn(p->context, p->index, p->first, p->last);
  p->flags = std::fetestexcept(kWatched);
}

}  // namespace

int32_t hkmParts(int64_t n, int64_t minPerPart) {
  if (minPerPart < 1) minPerPart = 1;
  int64_t parts = n / minPerPart;
  int32_t most = threadCount();
  if (parts > most) parts = most;
  return parts < 1 ? 1 : static_cast<int32_t>(parts);
}

int hkmParallel(int64_t n, int64_t minPerPart, HkmPartFn* fn, void* context) {
  fexcept_t callerFlags;
  std::fegetexceptflag(&callerFlags, kWatched);
  fenv_t env;
  std::fegetenv(&env);
  int32_t parts = hkmParts(n, minPerPart);
  Part part[kMaxParts] = {};
  std::thread worker[kMaxParts];
  for (int32_t k = 0; k < parts; ++k) {
    part[k] = Part{fn, context, k, n * k / parts, n * (k + 1) / parts};
  }
  bool started[kMaxParts] = {};
  for (int32_t k = 1; k < parts; ++k) {
    try {
      worker[k] = std::thread(runPart, &part[k], &env);
      started[k] = true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  runPart(&part[0], &env);
  int flags = part[0].flags;
  for (int32_t k = 1; k < parts; ++k) {
    if (started[k]) {
      worker[k].join();
    } else {
      runPart(&part[k], &env);
    }
    flags |= part[k].flags;
  }
  std::fesetexceptflag(&callerFlags, kWatched);
  return flags;
}
