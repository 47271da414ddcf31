// Subscript extraction with a 1e6-element index: the index turned into
// positions (checked, then converted), and the copy of the picked elements;
// x[i] of one index and x[r, ] of rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/ops/subscript_gather.h"
#include "core/ops/subscript_index.h"
#include "inputs.h"
#include "protocol/value.h"

namespace {

constexpr int64_t kCount = 1000000;

// A numeric 1 x n value over data the caller keeps.
ValueDesc numericRow(std::vector<double>& v) {
  ValueDesc d{};
  d.type = VT_NUMERIC;
  d.elemLen = 8;
  d.rows = 1;
  d.cols = static_cast<int32_t>(v.size());
  d.data = v.data();
  return d;
}

// Positions 1 .. n scattered by the formula: 1 + int(v(k) * n).
std::vector<double> scatteredIndex(int64_t count, int64_t n) {
  std::vector<double> v = uniformInputs(count);
  for (double& e : v) e = 1 + static_cast<double>(static_cast<int64_t>(e * static_cast<double>(n)));
  return v;
}

void indexPositions(benchmark::State& state) {
  std::vector<double> index = scatteredIndex(kCount, kCount);
  ValueDesc d = numericRow(index);
  for (auto _ : state) {
    IndexSel s;
    if (qorselnumeric(s, &d, kCount, 0.0) != 0) state.SkipWithError("the index was refused");
    benchmark::DoNotOptimize(s.list);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void gatherOne(benchmark::State& state) {
  std::vector<double> x = uniformInputs(kCount);
  std::vector<double> index = scatteredIndex(kCount, kCount);
  ValueDesc d = numericRow(index);
  IndexSel s;
  if (qorselnumeric(s, &d, kCount, 0.0) != 0) state.SkipWithError("the index was refused");
  std::vector<double> out(kCount);
  for (auto _ : state) {
    qorsubgather(reinterpret_cast<char*>(out.data()), reinterpret_cast<const char*>(x.data()), s, 8);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// x[r, ] of a 1000 x 1000 matrix with 1000 scattered rows: runs of a row.
void gatherRows(benchmark::State& state) {
  std::vector<double> x = uniformInputs(kCount);
  std::vector<double> index = scatteredIndex(1000, 1000);
  ValueDesc d = numericRow(index);
  IndexSel rows;
  IndexSel cols;
  if (qorselnumeric(rows, &d, 1000, 0.0) != 0) state.SkipWithError("the index was refused");
  qorselall(cols, 1000);
  std::vector<double> out(kCount);
  for (auto _ : state) {
    qorsubgather2(reinterpret_cast<char*>(out.data()), reinterpret_cast<const char*>(x.data()), 1000, rows, cols,
                  8);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(indexPositions)->Unit(benchmark::kMillisecond);
BENCHMARK(gatherOne)->Unit(benchmark::kMillisecond);
BENCHMARK(gatherRows)->Unit(benchmark::kMillisecond);
