// The set functions' kernels on the inputs of the set_* workloads: the
// distinct-value sort of 1e6 doubles through the compare callback and by
// keys in arrays, and BIN's lookup of 1e6 values among 101 cut points.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "inputs.h"
#include "setfunc/setfuncs.h"
#include "support/numeric/zsort.h"

namespace {

constexpr int32_t kCount = 1000000;

// int(800000 v(k)): the values of set_element, set_xsect and set_union.
std::vector<double> integerInputs() {
  std::vector<double> v = uniformInputs(kCount);
  for (double& e : v) e = static_cast<double>(static_cast<int64_t>(800000 * e));
  return v;
}

void sortByCallback(benchmark::State& state) {
  const std::vector<double> x = integerInputs();
  std::vector<int32_t> links(kCount);
  for (auto _ : state) {
    int32_t head = -1;
    benchmark::DoNotOptimize(zsortuniq(&zmisscmp, x.data(), links.data(), kCount, &head));
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void sortByKeys(benchmark::State& state) {
  const std::vector<double> x = integerInputs();
  std::vector<uint64_t> keys(kCount);
  std::vector<int32_t> pos(kCount);
  std::vector<int32_t> same(kCount);
  std::vector<uint64_t> aside(static_cast<size_t>(zsortuniqnumaside(kCount) / 8));
  const bool withSame = state.range(0) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zsortuniqnum(x.data(), kCount, keys.data(), pos.data(), aside.data(), nullptr,
                                          nullptr, withSame ? same.data() : nullptr));
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// BIN(x, (0:100)/100) of set_bin.
void binLookup(benchmark::State& state) {
  const std::vector<double> x = uniformInputs(kCount);
  std::vector<double> cuts(101);
  for (int32_t j = 0; j <= 100; ++j) cuts[static_cast<size_t>(j)] = j / 100.0;
  std::vector<double> out(kCount);
  for (auto _ : state) {
    zsetbinfind(x.data(), kCount, cuts.data(), 101, static_cast<int32_t>(state.range(0)), out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(sortByCallback)->Unit(benchmark::kMillisecond);
BENCHMARK(sortByKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(binLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
