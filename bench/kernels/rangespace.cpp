// The range-space active set at n = 400: 200 random rows added one by one
// (znlpdensefact, no Hessian factor, rows in memory) beside one LAPACK QR
// (dgeqrf) of the same 400 x 200 matrix. The ratio of the two is what the
// one-at-a-time updates cost over a factorization from scratch.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "nlp/constraints/rangespace/rangespace.h"
#include "nlp_rangestate.h"

extern "C" void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
                        const int* lwork, int* info);

namespace {

constexpr int kN = 400, kRows = 200;

std::vector<std::vector<double>> randomRows() {
  std::mt19937_64 rng(64);
  std::normal_distribution<double> z;
  std::vector<std::vector<double>> a(kRows, std::vector<double>(kN));
  for (auto& r : a)
    for (double& e : r) e = z(rng);
  return a;
}

void BM_AddRowsOneByOne(benchmark::State& state) {
  const auto a = randomRows();
  RangeState r(kN);
  r.rows(a, std::vector<double>(kRows, 0.0), kRows, 0);
  for (auto _ : state) {
    r.s.activeCount1 = 0;
    r.s.nDepCon = 0;
    r.s.nActiveNlc = 0;
    for (int i = 0; i < kRows; ++i) znlpdensefact(&r.s, 0, 0, i, 0.0, nullptr);
    benchmark::DoNotOptimize(r.rFactor.data());
  }
  if (r.s.activeCount1 != kRows) state.SkipWithError("rows were parked");
}

void BM_OneQr(benchmark::State& state) {
  const auto a = randomRows();
  std::vector<double> base(static_cast<size_t>(kN) * kRows);
  for (int j = 0; j < kRows; ++j)
    for (int i = 0; i < kN; ++i) base[static_cast<size_t>(j) * kN + i] = a[j][i];
  std::vector<double> m(base.size()), tau(kRows);
  int lwork = -1, info = 0;
  double query = 0;
  dgeqrf_(&kN, &kRows, m.data(), &kN, tau.data(), &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  for (auto _ : state) {
    m = base;
    dgeqrf_(&kN, &kRows, m.data(), &kN, tau.data(), work.data(), &lwork, &info);
    benchmark::DoNotOptimize(m.data());
  }
}

}  // namespace

BENCHMARK(BM_AddRowsOneByOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneQr)->Unit(benchmark::kMillisecond);
