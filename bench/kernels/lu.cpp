// The core's own LU (scaled partial pivoting) behind SOLVE and DET, on
// uniform + n*I at n = 100, 500 and 1000, from the matrix into a work array
// as the handlers call it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/linalg/lu_kernels.h"
#include "inputs.h"

namespace {

void luSolve(benchmark::State& state, int32_t mode) {
  auto n = static_cast<int32_t>(state.range(0));
  std::vector<double> a0 = diagonalHeavy(n);
  // DET runs on 2^-round(log2 n) times the matrix, whose determinant stays
  // within the double range.
  if (mode == QOR_LU_DET) {
    double scale = std::ldexp(1.0, -static_cast<int>(std::lround(std::log2(n))));
    for (double& e : a0) e *= scale;
  }
  std::vector<double> a(a0.size());
  std::vector<double> b(static_cast<size_t>(n));
  std::vector<double> work(4 * static_cast<size_t>(n));
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t i = 0; i < n; ++i) b[i] = i + 1;
    state.ResumeTiming();
    int32_t rc = qorlusolvefrom(a0.data(), a.data(), b.data(), n, 1, work.data(), mode);
    if (rc != QOR_LU_OK) state.SkipWithError("the factorization failed");
    benchmark::DoNotOptimize(b.data());
  }
  state.SetComplexityN(n);
}

}  // namespace

BENCHMARK_CAPTURE(luSolve, solve, QOR_LU_SOLVE)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(luSolve, det, QOR_LU_DET)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
