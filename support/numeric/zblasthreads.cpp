#include "support/numeric/zblasthreads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>

// The library's thread controls, weak so that another BLAS, which lacks
// them, leaves every count as it is.
extern "C" {
void openblas_set_num_threads(int) __attribute__((weak));
int openblas_get_num_threads(void) __attribute__((weak));
}

namespace {

// Per kind: the work each thread takes (below two shares one thread is
// faster), measured with bench/kernels/blas_threads.cpp; and the most
// threads, 0 for every free CPU. The factorizations hand work from thread
// to thread at every panel and wait spinning, so one thread that another
// process holds up stops them all, and more threads gain little: SOLVE and
// DET of order 2000 took 0.69 s on four threads, 0.67 s on fifteen.
struct KindRule {
  double perThread;
  int32_t most;
};
constexpr KindRule kRule[ZBLAS_KINDS] = {
    {5e6, 0},  // ZBLAS_PRODUCT
    {1e7, 8},  // ZBLAS_LU
    {2e7, 8},  // ZBLAS_CHOLESKY
};

// How long a reading of the free CPUs stands.
constexpr int64_t kRefreshNs = 10'000'000;
// How long the library's threads stay runnable after a call (they spin a
// while before they sleep): the runnable count read then holds them.
constexpr int64_t kSpinNs = 2'000'000;
// How long the busiest reading stands: the runnable count of a machine that
// builds or runs short jobs dips between them, and a call that took every
// CPU of a dip would find them taken again before it ends.
constexpr int64_t kHoldNs = 1'000'000'000;

int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// When the last threaded call ended, and the library threads it woke
// besides the caller's.
int64_t lastThreadedEnd = 0;
int32_t lastWoken = 0;

// The most threads of other work seen runnable within kHoldNs, and when.
int32_t busiest = 0;
int64_t busiestAt = 0;

// The runnable threads of the whole machine, this one among them (the
// fourth field of /proc/loadavg, "runnable/total"), or 0 when unknown.
int32_t runnableNow() {
  int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  int32_t fields = 0;
  const char* p = text;
  while (*p != '\0' && fields < 3) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
    ++fields;
  }
  while (*p == ' ') ++p;
  int32_t n = 0;
  for (; *p >= '0' && *p <= '9' && n < 1'000'000; ++p) n = n * 10 + (*p - '0');
  return *p == '/' ? n : 0;
}

int32_t cpusFreeNow(int64_t now) {
  cpu_set_t set;
  CPU_ZERO(&set);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) online = 1;
  int32_t mine = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int32_t>(online);
  int32_t others = runnableNow() - 1;
  if (now - lastThreadedEnd < kSpinNs) others -= lastWoken;
  if (others < 0) others = 0;
  if (others >= busiest || now - busiestAt >= kHoldNs) {
    busiest = others;
    busiestAt = now;
  }
  int64_t free = online - busiest;
  if (free > mine) free = mine;
  return free < 1 ? 1 : static_cast<int32_t>(free);
}

// One thread below two shares of the work, else a thread a share, at most
// the rule's most and the CPUs free.
int32_t threadsFor(double work, const KindRule& rule) {
  if (!(work >= 2 * rule.perThread)) return 1;
  int32_t most = zcpusfree();
  if (rule.most > 0 && rule.most < most) most = rule.most;
  const double shares = work / rule.perThread;
  return shares < most ? static_cast<int32_t>(shares) : most;
}

}  // namespace

bool zblasenvcount() {
  for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && std::atoi(v) > 0) return true;
  }
  return false;
}

bool zblasmanaged() {
  static const bool managed =
      openblas_set_num_threads != nullptr && openblas_get_num_threads != nullptr && !zblasenvcount();
  return managed;
}

int32_t zcpusfree() {
  static int64_t readAt = 0;
  static int32_t free = 1;
  const int64_t now = nowNs();
  if (readAt == 0 || now - readAt >= kRefreshNs) {
    free = cpusFreeNow(now);
    readAt = now;
  }
  return free;
}

ZBlasThreads::ZBlasThreads(ZBlasKind kind, double work) {
  if (!zblasmanaged()) return;
  threads_ = threadsFor(work, kRule[kind]);
  const int32_t now = openblas_get_num_threads();
  if (threads_ == now) return;
  openblas_set_num_threads(threads_);
  before_ = now;
}

ZBlasThreads::~ZBlasThreads() {
  if (before_ == 0) return;
  openblas_set_num_threads(before_);
  if (threads_ > 1) {
    lastThreadedEnd = nowNs();
    lastWoken = threads_ - 1;
  }
}
