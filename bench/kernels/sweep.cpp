// The SWEEP of a packed symmetric matrix on every pivot, the host's own
// step against row blocks on 1, 2, 4 and 8 threads of the pool extension,
// at orders 251 to 2000: where two threads start to pay sets the work per
// thread of the pool that zsweep makes itself.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "platform/kernel/host.h"
#include "robust/regression/robsweep.h"

namespace {

struct Host {
  Host() {
    zhostblock = hkHostInit();
    zhostinstance = zhostblock->instance;
    hkStepBegin();
  }
  ~Host() { hkStepEnd(); }
};

std::vector<double> packedMatrix(int32_t n) {
  std::mt19937 gen(static_cast<uint32_t>(n));
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2);
  for (int32_t i = 0; i < n; ++i) {
    double* row = a.data() + static_cast<int64_t>(i) * (i + 1) / 2;
    for (int32_t j = 0; j < i; ++j) row[j] = u(gen);
    row[i] = n * (2 + u(gen));
  }
  return a;
}

// threads 0: the host's step; otherwise a pool of that many threads,
// forced for one thread so that the row-block road itself is timed.
void sweep(benchmark::State& state) {
  static Host host;
  const auto n = static_cast<int32_t>(state.range(0));
  const auto threads = static_cast<int32_t>(state.range(1));
  const std::vector<double> a0 = packedMatrix(n);
  std::vector<double> a(a0.size()), scale(static_cast<size_t>(n)), work(2 * static_cast<size_t>(n));
  std::vector<char> status(static_cast<size_t>(n));
  SweepPool pool{};
  if (threads > 0) zsweepinit(threads, n, 0, 1, &pool);
  for (auto _ : state) {
    state.PauseTiming();
    a = a0;
    state.ResumeTiming();
    const int32_t rank = zsweep(a.data(), 0, n - 1, n, status.data(), scale.data(), work.data(), 1e-9, nullptr,
                                "zd0", threads > 0 ? &pool : nullptr, 0);
    if (rank != n) state.SkipWithError("rank below the order");
    benchmark::DoNotOptimize(a.data());
  }
  if (threads > 0) zsweepterm(&pool);
}

}  // namespace

BENCHMARK(sweep)
    ->ArgsProduct({{251, 350, 500, 700, 1000, 2000}, {0, 1, 2, 4, 8}})
    ->ArgNames({"n", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
