// The elementwise kernels over 1e6 elements: binary operators on equal
// shapes and with a stretched row, and EXP.
#include <benchmark/benchmark.h>

#include "inputs.h"
#include "protocol/opcodes.h"
#include "protocol/value.h"
#include "support/numeric/zelemops.h"

namespace {

constexpr int32_t kRows = 1000;
constexpr int32_t kCols = 1000;

// yRows is kRows for equal shapes or 1 for a single row stretched over all rows of x.
void binary(benchmark::State& state, int32_t code, int32_t yRows) {
  std::vector<double> x = uniformInputs(int64_t{kRows} * kCols);
  // Starts where x's sequence stops. The formula repeats after 1000003 terms, so with equal shapes
  // y[i] equals x[i - 3] from i = 3 on: the operands hold nearly the same numbers, but not at the
  // same positions.
  std::vector<double> y = uniformInputs(int64_t{yRows} * kCols, 1000001);
  std::vector<double> out(x.size());
  ZElemShape s{};
  zelemshape(kRows, kCols, yRows, kCols, &s);
  for (auto _ : state) {
    // A new tally for each pass, so no counts carry over from the one before.
    ZElemTally t;
    zelembinary(code, x.data(), y.data(), out.data(), s, 0, static_cast<int64_t>(out.size()), false,
                zmissdot(), &t);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts output elements, so the stretched-row case also reports 1e6 per pass although y holds
  // only 1000.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

void unary(benchmark::State& state, int32_t code) {
  std::vector<double> x = uniformInputs(int64_t{kRows} * kCols);
  std::vector<double> out(x.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelemunary(code, x.data(), out.data(), 0, static_cast<int64_t>(out.size())));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

}  // namespace

BENCHMARK_CAPTURE(binary, add, OP_ADD, kRows);
BENCHMARK_CAPTURE(binary, elemmul, OP_ELEMMUL, kRows);
BENCHMARK_CAPTURE(binary, elemmul_row, OP_ELEMMUL, 1);
BENCHMARK_CAPTURE(binary, less, OP_LT, kRows);
BENCHMARK_CAPTURE(unary, exp, OP_EXP);
