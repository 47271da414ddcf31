// The BLAS library's threads: the start-up ends the workers it started
// when it was loaded and leaves none spinning after a call; a call gets no
// more threads than the CPUs that are free (the affinity mask, and the
// threads that keep the machine busy) and gives the count back; the host's
// own kernels take host.cpucount when it is set; a count named in the
// environment leaves the library alone.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/extensions/hkmatrix_threads.h"
#include "platform/supervisor/options.h"
#include "support/numeric/zblasthreads.h"

extern "C" {
void openblas_set_num_threads(int);
int openblas_get_num_threads(void);
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*, size_t, size_t);
}

namespace {

int threadsOfProcess() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

double cpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + 1e-6 * (r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

// The free CPUs read anew (a reading stands 10 ms).
int32_t freshFree() {
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  return zcpusfree();
}

// The library's count inside a guard for work far above any share.
int32_t countForLargeWork() {
  ZBlasThreads threads(ZBLAS_PRODUCT, 1e13);
  return openblas_get_num_threads();
}

// The process pinned to the first `count` CPUs of its mask while it lives.
class Pinned {
 public:
  explicit Pinned(int count) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof set, &set);
  }
  ~Pinned() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

class BlasThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zblasmanaged()) GTEST_SKIP() << "the environment names the library's thread count";
    hkBlasThreadsStart();
  }
};

TEST_F(BlasThreads, StartUpEndsTheLoadedWorkersAndNoneSpinAfterACall) {
  // The start-up ran once already in SetUp; the library then holds one thread.
  EXPECT_EQ(openblas_get_num_threads(), 1);
  const int before = threadsOfProcess();
  // A product on four threads starts the workers again ...
  const int n = 400;
  std::vector<double> a(static_cast<size_t>(n) * n, 0.5), c(a.size());
  const double one = 1.0, zero = 0.0;
  openblas_set_num_threads(4);
  dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, a.data(), &n, &zero, c.data(), &n, 1, 1);
  openblas_set_num_threads(1);
  EXPECT_EQ(c[0], 0.25 * n);
  EXPECT_GT(threadsOfProcess(), before);
  // ... which then sleep: a third of a second of waiting costs the process
  // next to no processor time (workers spinning a tenth of a second each
  // would cost tenths of a second).
  const double start = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(cpuSeconds() - start, 0.03);
}

TEST_F(BlasThreads, ACallGetsNoMoreThreadsThanTheFreeCpusAndGivesTheCountBack) {
  const int32_t all = freshFree();
  EXPECT_GE(all, 1);
  {
    Pinned one(1);
    EXPECT_EQ(freshFree(), 1);
    EXPECT_EQ(countForLargeWork(), 1);
  }
  {
    Pinned two(2);
    EXPECT_LE(freshFree(), 2);
    EXPECT_LE(countForLargeWork(), 2);
  }
  // As many busy threads as the machine has CPUs leave none free.
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (long k = 0; k < sysconf(_SC_NPROCESSORS_ONLN); ++k) {
    busy.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  EXPECT_EQ(freshFree(), 1);
  EXPECT_EQ(countForLargeWork(), 1);
  stop = true;
  for (std::thread& t : busy) t.join();
  // The busiest reading of the last second stands, as the dips between
  // the jobs of a busy machine do not free its CPUs for long.
  EXPECT_EQ(freshFree(), 1);
  // Work below two shares runs on one thread however many are free; the
  // count the library had is given back.
  openblas_set_num_threads(3);
  {
    ZBlasThreads threads(ZBLAS_LU, zblasluwork(100));
    EXPECT_EQ(openblas_get_num_threads(), 1);
  }
  EXPECT_EQ(openblas_get_num_threads(), 3);
  openblas_set_num_threads(1);
}

TEST_F(BlasThreads, HostKernelsTakeHostCpucountWhenSetElseTheFreeCpus) {
  hkOptionsReset();
  std::string why;
  Pinned one(1);
  EXPECT_EQ(freshFree(), 1);
  EXPECT_EQ(hkHostCpuCount(), 1);
  ASSERT_EQ(hkOptionSet("host.cpucount", "3", &why), 0) << why;
  EXPECT_EQ(hkHostCpuCount(), 3);
  hkOptionsReset();
  EXPECT_EQ(hkHostCpuCount(), 1);
}

TEST(BlasThreadsEnvironment, ACountNamedInTheEnvironmentIsTheUsers) {
  const char* names[] = {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"};
  std::vector<std::string> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.emplace_back(v != nullptr ? v : "");
    unsetenv(name);
  }
  EXPECT_FALSE(zblasenvcount());
  struct Case {
    const char* name;
    const char* value;
    bool named;
  };
  for (const Case& c : {Case{"OPENBLAS_NUM_THREADS", "4", true}, Case{"GOTO_NUM_THREADS", "1", true},
                        Case{"OMP_NUM_THREADS", "2,1", true}, Case{"OPENBLAS_NUM_THREADS", "0", false},
                        Case{"OMP_NUM_THREADS", "", false}, Case{"OMP_NUM_THREADS", "all", false}}) {
    setenv(c.name, c.value, 1);
    EXPECT_EQ(zblasenvcount(), c.named) << c.name << "=" << c.value;
    unsetenv(c.name);
  }
  for (size_t k = 0; k < saved.size(); ++k) {
    if (!saved[k].empty()) setenv(names[k], saved[k].c_str(), 1);
  }
}

}  // namespace
