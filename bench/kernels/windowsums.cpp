// The window sums of the exact LTS intercept on every vector width this
// processor has, beside the plain loop, for the windows of one subset of
// LTS at n = 2000 and 10000 (h = n / 2 + 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "robust/common/robwinsum.h"

namespace {

std::vector<double> sortedResiduals(int32_t n) {
  std::mt19937_64 gen(static_cast<uint64_t>(n));
  std::normal_distribution<double> z;
  std::vector<double> x(static_cast<size_t>(n));
  for (double& v : x) v = z(gen);
  std::sort(x.begin(), x.end());
  return x;
}

// bits 0: the plain loop.
void windowSums(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const auto bits = static_cast<int32_t>(state.range(1));
  if (bits > zrobwindowbits()) {
    state.SkipWithError("not on this processor");
    return;
  }
  const int32_t h = n / 2 + 3, windows = n - h + 1;
  const auto x = sortedResiduals(n);
  std::vector<double> S(static_cast<size_t>(windows));
  for (auto _ : state) {
    if (bits == 0) {
      for (int32_t j = 0; j < windows; ++j) {
        double s = 0.0;
        for (int32_t i = j; i < j + h; ++i) s += x[static_cast<size_t>(i)];
        S[static_cast<size_t>(j)] = s;
      }
    } else {
      zrobwindowsumson(bits, x.data(), h, windows, S.data());
    }
    benchmark::DoNotOptimize(S.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(windows) * h);
}

BENCHMARK(windowSums)->ArgsProduct({{2000, 10000}, {0, 128, 256, 512}})->Unit(benchmark::kMicrosecond);

}  // namespace
