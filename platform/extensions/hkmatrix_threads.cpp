#include "platform/extensions/hkmatrix_threads.h"

#include <unistd.h>

#include <cfenv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/supervisor/options.h"
#include "support/numeric/zblasthreads.h"

// The library's start-up and pool controls; weak, as another BLAS lacks them.
extern "C" {
void openblas_set_num_threads(int) __attribute__((weak));
void openblas_read_env(void) __attribute__((weak));
int blas_thread_shutdown_(void) __attribute__((weak));
}

namespace {

constexpr int32_t kMaxParts = HKM_MAX_PARTS;
constexpr int kWatched = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID;

struct Part {
  HkmPartFn* fn = nullptr;
  void* context = nullptr;
  int32_t index = 0;
  int64_t first = 0;
  int64_t last = 0;
  int flags = 0;
};

// Computes a part with the caller's control word and its own flags clear.
void runPart(Part& p, const fenv_t& env) {
  std::fesetenv(&env);
  std::feclearexcept(kWatched);
  p.fn(p.context, p.index, p.first, p.last);
  p.flags = std::fetestexcept(kWatched);
}

// Workers that wait for parts between runs; started on first use, joined
// at exit. One run at a time: runs come from the step's thread only.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (int32_t k = 0; k < started_; ++k) threads_[k].join();
  }

  // Runs parts 1 .. n-1 on the workers (as many as could be started; the
  // rest come back in *inline). Returns after part 0 has been handed to
  // the caller: the caller runs it, then calls wait().
  void start(Part* parts, int32_t n, const fenv_t& env, int32_t* workers) {
    grow(n - 1);
    int32_t w = n - 1 < started_ ? n - 1 : started_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int32_t k = 0; k < w; ++k) slot_[k] = &parts[k + 1];
      env_ = env;
      pending_ = w;
      ++generation_;
    }
    wake_.notify_all();
    *workers = w;
  }

  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void grow(int32_t want) {
    while (started_ < want && started_ < kMaxParts - 1) {
      try {
        threads_[started_] = std::thread(&Pool::work, this, started_);
      } catch (const std::system_error&) {
        return;
      } catch (const std::bad_alloc&) {
        return;
      }
      ++started_;
    }
  }

  void work(int32_t k) {
    uint64_t seen = 0;
    for (;;) {
      Part* p = nullptr;
      fenv_t env;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || (generation_ != seen && slot_[k] != nullptr); });
        if (quit_) return;
        seen = generation_;
        p = slot_[k];
        slot_[k] = nullptr;
        env = env_;
      }
      runPart(*p, env);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--pending_ == 0) done_.notify_one();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::thread threads_[kMaxParts - 1];
  Part* slot_[kMaxParts - 1] = {};
  fenv_t env_{};
  int32_t started_ = 0;
  int32_t pending_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
};

Pool& pool() {
  static Pool p;
  return p;
}

// How long, in 2^k cycles of the time-stamp counter, the library's idle
// workers spin before they sleep: about a third of a millisecond, enough
// for the steps of one factorization to follow each other on warm threads,
// short enough that nothing spins between the calls of a program. The
// library's own default, 2^28, spins a tenth of a second after every call.
constexpr char kSpinCycles[] = "20";

int32_t threadCount() {
  int64_t n = hkHostCpuCount();
  if (n < 1) return 1;
  return n > kMaxParts ? kMaxParts : static_cast<int32_t>(n);
}

}  // namespace

void hkBlasThreadsStart() {
  if (!zblasmanaged()) return;
  openblas_set_num_threads(1);
  if (openblas_read_env == nullptr || blas_thread_shutdown_ == nullptr) return;
  // The library reads its environment when it is loaded and its workers'
  // spin time when it starts them: read again, it applies to the workers
  // that the first threaded call starts.
  const bool ours = std::getenv("OPENBLAS_THREAD_TIMEOUT") == nullptr;
  if (ours) setenv("OPENBLAS_THREAD_TIMEOUT", kSpinCycles, 1);
  openblas_read_env();
  if (ours) unsetenv("OPENBLAS_THREAD_TIMEOUT");
  blas_thread_shutdown_();
}

int64_t hkHostCpuCount() {
  // The option starts as the processor count, which stands for "as many
  // as are free".
  const int64_t set = hkOptionNum("HOST.CPUCOUNT", 0);
  static const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return set > 0 && set != online ? set : zcpusfree();
}

int32_t hkmParts(int64_t n, int64_t minPerPart) {
  if (minPerPart < 1) minPerPart = 1;
  int64_t parts = n / minPerPart;
  if (parts < 2) return 1;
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
  Part part[kMaxParts];
  for (int32_t k = 0; k < parts; ++k) {
    part[k] = Part{fn, context, k, n * k / parts, n * (k + 1) / parts, 0};
  }
  int32_t workers = 0;
  if (parts > 1) pool().start(part, parts, env, &workers);
  runPart(part[0], env);
  // Parts no worker took run here.
  for (int32_t k = workers + 1; k < parts; ++k) runPart(part[k], env);
  if (workers > 0) pool().wait();
  int flags = 0;
  for (int32_t k = 0; k < parts; ++k) flags |= part[k].flags;
  std::fesetenv(&env);
  std::fesetexceptflag(&callerFlags, kWatched);
  return flags;
}
