// The SWEEP in row blocks on a thread pool of the host extension: the same
// bits as the host's own step, the row blocks, when a pool is made, a
// worker's overflow on the caller's thread, and the failures of the
// extension, the pool, the queue and the wait, each ending the step.
#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/hkthreadpool.h"
#include "host/unwind.h"
#include "host_fixture.h"
#include "platform/extensions/registry.h"
#include "robust/regression/robsweep.h"

namespace {

// A random symmetric matrix of order n, packed and diagonally dominant.
std::vector<double> randomPacked(int32_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2);
  for (int32_t i = 0; i < n; ++i) {
    double* row = a.data() + static_cast<int64_t>(i) * (i + 1) / 2;
    for (int32_t j = 0; j < i; ++j) row[j] = u(gen);
    row[i] = n * (2 + u(gen));
  }
  return a;
}

// An instance that forwards every entry to the host's, counting the loads
// of the pool extension, with entries 2 and 9 replaceable.
struct CountingInstance {
  static inline int32_t loads = 0;
  static inline HkInstance* real = nullptr;
  static inline bool failLoad = false;
  static inline bool failWait = false;
  static inline HkExtension* fakeExtension = nullptr;
  std::array<HkFn, HK_INST_ENTRIES> table{};
  HkInstance inst{};

  static HkExtension* load(HkInstance*, const char16_t* name, int64_t length, void* owner) {
    if (length == HK_EPDL_NAME_LENGTH && std::u16string(name, 6) == HK_EPDL_NAME) {
      ++loads;
      if (failLoad) return nullptr;
      if (fakeExtension != nullptr) return fakeExtension;
    }
    return hkExtensionLoad(real, name, length, owner);
  }
  static HkEntryObject* waitNew(HkInstance*, const uint64_t* descriptor) {
    return failWait ? nullptr : hkWaitObjectNew(real, descriptor);
  }
  CountingInstance() {
    real = zhostinstance;
    loads = 0;
    failLoad = failWait = false;
    fakeExtension = nullptr;
    inst = *real;
    std::memcpy(table.data(), real->entries, sizeof(HkFn) * HK_INST_ENTRIES);
    table[HK_INST_EXT_LOAD] = reinterpret_cast<HkFn>(&load);
    table[HK_INST_WAIT_NEW] = reinterpret_cast<HkFn>(&waitNew);
    inst.entries = table.data();
    zhostinstance = &inst;
  }
  ~CountingInstance() { zhostinstance = real; }
};

class RobustSweepPool : public HostStep {
 protected:
  // Sweeps a copy of a on every index with the given thread count.
  static std::vector<double> swept(const std::vector<double>& a, int32_t n, int32_t threads, std::string* status,
                                   int32_t* rank) {
    std::vector<double> g = a;
    std::vector<double> scale(static_cast<size_t>(n)), work(2 * static_cast<size_t>(n));
    status->assign(static_cast<size_t>(n), '?');
    *rank = zsweep(g.data(), 0, n - 1, n, status->data(), scale.data(), work.data(), 1e-9, nullptr, "zd0",
                   nullptr, threads);
    return g;
  }
};

TEST_F(RobustSweepPool, ThreadedStepsGiveTheSameBitsAsTheHostsStep) {
  CountingInstance counting;
  for (int32_t n : {251, 300, 1000}) {
    const std::vector<double> a = randomPacked(n, static_cast<uint32_t>(n));
    std::string s0;
    int32_t r0 = 0;
    const std::vector<double> g0 = swept(a, n, 0, &s0, &r0);
    EXPECT_EQ(r0, n);
    for (int32_t threads : {2, 4, 8}) {
      const int32_t before = CountingInstance::loads;
      std::string st;
      int32_t rank = 0;
      const std::vector<double> g = swept(a, n, threads, &st, &rank);
      EXPECT_EQ(CountingInstance::loads, before + 1) << "n " << n << " threads " << threads;
      EXPECT_EQ(rank, r0);
      EXPECT_EQ(st, s0);
      EXPECT_EQ(std::memcmp(g.data(), g0.data(), sizeof(double) * g.size()), 0)
          << "n " << n << " threads " << threads;
    }
  }
  EXPECT_EQ(hkExtensionsLive(), 0);  // every pool and its extension released
}

TEST_F(RobustSweepPool, RowBlocksHoldAboutEqualPackedAreas) {
  SweepPool pool{};
  ASSERT_EQ(zsweepinit(4, 251, 0, 0, &pool), 0);
  ASSERT_EQ(pool.sequential, 0);
  ASSERT_EQ(pool.tasks, 4);
  const int32_t bounds[5] = {0, 125, 176, 216, 251};
  for (int32_t t = 0; t < 4; ++t) {
    EXPECT_EQ(pool.taskArray[t].first, bounds[t]);
    EXPECT_EQ(pool.taskArray[t].end, bounds[t + 1]);
    EXPECT_EQ(pool.taskArray[t].n, 251);
  }
  zsweepterm(&pool);
  // Below the minimum order, or one thread: the host's step, unless forced.
  for (auto [threads, n, force, sequential] : {std::array<int32_t, 4>{4, 249, 0, 1}, {1, 500, 0, 1},
                                              {4, 100, 1, 0}, {3, 250, 0, 0}}) {
    SweepPool p{};
    ASSERT_EQ(zsweepinit(threads, n, 0, static_cast<uint8_t>(force), &p), 0);
    EXPECT_EQ(p.sequential, sequential) << threads << " " << n << " " << force;
    if (sequential == 0) {
      EXPECT_EQ(p.taskArray[threads - 1].end, n);
    }
    zsweepterm(&p);
  }
}

TEST_F(RobustSweepPool, APoolOnlyAbove250WithMoreThanOneThread) {
  CountingInstance counting;
  std::string why;
  struct Case {
    int32_t n, threads;
    const char* cpus;  // host.cpucount, or null
    int32_t loads;
  };
  // The host's count serves where the order pays for two threads (about
  // 700); a count the caller gives serves from 251.
  for (const Case& c : {Case{250, 4, nullptr, 0}, Case{251, 0, nullptr, 0}, Case{251, 1, nullptr, 0},
                        Case{251, -1, "1", 0}, Case{251, -1, "3", 0}, Case{700, -1, "3", 0},
                        Case{800, -1, "3", 1}, Case{251, 2, nullptr, 1}}) {
    if (c.cpus != nullptr) {
      ASSERT_EQ(hkOptionSet("host.cpucount", c.cpus, &why), 0) << why;
    }
    const std::vector<double> a = randomPacked(c.n, 5);
    std::string st;
    int32_t rank = 0;
    const int32_t before = CountingInstance::loads;
    swept(a, c.n, c.threads, &st, &rank);
    EXPECT_EQ(rank, c.n);
    EXPECT_EQ(CountingInstance::loads - before, c.loads) << "n " << c.n << " threads " << c.threads;
  }
}

TEST_F(RobustSweepPool, AWorkersOverflowReachesTheCallerOnce) {
  // Pivot 0 of an identity of order 300 whose last row holds 1e200 in
  // column 0: only the last block computes 1e200 * 1e200.
  const int32_t n = 300;
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i) * (i + 1) / 2 + i] = 1;
  a[static_cast<size_t>(n - 1) * n / 2] = 1e200;
  std::string status(static_cast<size_t>(n), '0');
  SweepPool pool{};
  ASSERT_EQ(zsweepinit(4, n, 0, 0, &pool), 0);
  ASSERT_EQ(pool.sequential, 0);
  std::feclearexcept(FE_ALL_EXCEPT);
  zsweeppar(a.data(), 0, status.data(), 1e-300, &pool);
  EXPECT_NE(std::fetestexcept(FE_OVERFLOW), 0);
  EXPECT_EQ(a.back(), -HUGE_VAL);
  EXPECT_EQ(status[0], '1');
  // The flags were handed over: taking them up again raises nothing.
  std::feclearexcept(FE_ALL_EXCEPT);
  hkObjEntry<HkPdlAfterWaitFn>(pool.threadPool, HK_PDL_AFTER_WAIT)(pool.threadPool);
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW), 0);
  // A step with no overflow leaves the caller's flag as it found it.
  zsweeppar(a.data(), 1, status.data(), 1e-300, &pool);
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW), 0);
  zsweepterm(&pool);
  std::feclearexcept(FE_ALL_EXCEPT);
}

// A stand-in extension whose pool creation, or whose queue, fails.
struct FakeExtension {
  static inline bool failCreate = false;
  static inline int32_t drains = 0;
  static HkEntryObject* create(HkExtension*, const HkPdlParams* params) {
    EXPECT_EQ(params->threads, 4);
    EXPECT_EQ(params->threads2, 4);
    EXPECT_EQ(params->one, 1);
    EXPECT_EQ(params->flags48, 0x80000000u);
    return failCreate ? nullptr : &pool;
  }
  static int32_t enqueue(HkEntryObject*, void*, int64_t, int64_t, int64_t) { return 1; }
  static void drain(HkEntryObject*, int64_t, int64_t, int64_t) { ++drains; }
  static void release(HkEntryObject*) {}
  static inline std::array<HkFn, 16> poolTable{};
  static inline HkEntryObject pool{};
  static inline std::array<HkFn, 32> extTable{};
  static inline HkExtension ext{};
  FakeExtension() {
    extTable[HK_EPDL_CREATE] = reinterpret_cast<HkFn>(&create);
    extTable[HK_OBJ_ENTRY_RELEASE] = reinterpret_cast<HkFn>(&release);
    poolTable[HK_PDL_ENQUEUE] = reinterpret_cast<HkFn>(&enqueue);
    poolTable[HK_PDL_DRAIN] = reinterpret_cast<HkFn>(&drain);
    poolTable[HK_PDL_RELEASE] = reinterpret_cast<HkFn>(&release);
    ext.entries = extTable.data();
    pool.entries = poolTable.data();
    drains = 0;
  }
};

TEST_F(RobustSweepPool, PoolFailuresWriteTheirDiagnosticAndEndTheStep) {
  std::string why;
  ASSERT_EQ(hkOptionSet("DEBUG", "QOR", &why), 0) << why;
  enum Fail { LOAD, CREATE, ENQUEUE, WAIT };
  struct Case {
    Fail fail;
    const char* text;
  };
  for (const Case& c : {Case{LOAD, "hkExtensionLoad failed in zpudi"}, Case{CREATE, "tpdlCreate failed in zpudi"},
                        Case{ENQUEUE, "puddleEnque failed"}, Case{WAIT, "zpudlwt failed"}}) {
    CountingInstance counting;
    FakeExtension fake;
    CountingInstance::failLoad = c.fail == LOAD;
    CountingInstance::failWait = c.fail == WAIT;
    FakeExtension::failCreate = c.fail == CREATE;
    if (c.fail == CREATE || c.fail == ENQUEUE) CountingInstance::fakeExtension = &FakeExtension::ext;
    hkLogSink().captureStart();
    const int32_t n = 260;
    std::vector<double> a = randomPacked(n, 9);
    std::vector<double> scale(n), work(2 * n);
    std::string status(static_cast<size_t>(n), '0');
    int32_t code = 0;
    try {
      zsweep(a.data(), 0, n - 1, n, status.data(), scale.data(), work.data(), 1e-9, nullptr, "zd0", nullptr, 4);
    } catch (const HkStepAbort& e) {
      code = e.endCode();
    }
    EXPECT_EQ(code, 1012) << c.text;
    EXPECT_NE(log().find(std::string("diagnostic: ") + c.text), std::string::npos) << log();
    // A failing queue or wait is taken only once nothing runs on the pool.
    if (c.fail == ENQUEUE) {
      EXPECT_EQ(FakeExtension::drains, 1);
    }
  }
  // Without bit 0 of the flags the failures are statuses.
  CountingInstance counting;
  FakeExtension fake;
  SweepPool pool{};
  CountingInstance::failLoad = true;
  EXPECT_EQ(zpudi(&pool, 4, 0, &zsweeptask), 1);
  CountingInstance::failLoad = false;
  CountingInstance::fakeExtension = &FakeExtension::ext;
  FakeExtension::failCreate = true;
  EXPECT_EQ(zpudi(&pool, 4, 0, &zsweeptask), 2);
}

TEST_F(RobustSweepPool, AnInvalidPivotChangesNothing) {
  std::string why;
  ASSERT_EQ(hkOptionSet("DEBUG", "QOR", &why), 0) << why;
  const int32_t n = 260;
  std::vector<double> a = randomPacked(n, 3);
  const std::vector<double> before = a;
  std::string status(static_cast<size_t>(n), '0');
  SweepPool pool{};
  ASSERT_EQ(zsweepinit(2, n, 0, 0, &pool), 0);
  zsweeppar(a.data(), n, status.data(), 0, &pool);
  zsweeppar(a.data(), -1, status.data(), 0, &pool);
  zsweepterm(&pool);
  EXPECT_EQ(a, before);
  EXPECT_EQ(status, std::string(static_cast<size_t>(n), '0'));
  EXPECT_NE(log().find("sweep: invalid k: 260"), std::string::npos);
  EXPECT_NE(log().find("sweep: invalid k: -1"), std::string::npos);
}

}  // namespace
