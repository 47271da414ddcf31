// The active set's add and drop of general constraints at n = 200: each
// iteration adds one inactive row of 100 random rows to the factorization
// (znlpactfact) and drops one active row (znlpactdrop), with about 50 rows
// active throughout; both are O(n^2) updates of Q and the triangle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "nlp/constraints/znlpactset.h"
#include "nlp_actstate.h"

namespace {

void BM_AddDropPair(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), m = 100, keep = 50;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<std::vector<double>> rows(m, std::vector<double>(n));
  for (auto& r : rows) {
    for (auto& v : r) v = u(rng);
  }
  ActState a(n);
  a.s.technique = TECH_TRUREG;
  a.rows(rows, std::vector<double>(m, 0.0), 0);
  a.list.assign(n + 2 * m + 64, -1);
  a.plug();
  std::vector<int> inactive(m);
  for (int k = 0; k < m; ++k) inactive[k] = k;
  std::shuffle(inactive.begin(), inactive.end(), rng);
  for (int k = 0; k < keep; ++k) {
    znlpactfact(&a.s, 0, 1, 0, 0, inactive.back(), nullptr, nullptr, nullptr);
    inactive.pop_back();
  }
  for (auto _ : state) {
    const size_t pick = rng() % inactive.size();
    const int add = inactive[pick];
    benchmark::DoNotOptimize(znlpactfact(&a.s, 0, 1, 0, 0, add, nullptr, nullptr, nullptr));
    const int drop = a.list[rng() % a.s.activeCount1];
    benchmark::DoNotOptimize(znlpactdrop(&a.s, 1, 0, drop, nullptr, nullptr, nullptr, nullptr));
    inactive[pick] = drop;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["active"] = a.s.activeCount1;
}

}  // namespace

BENCHMARK(BM_AddDropPair)->Arg(50)->Arg(200)->Iterations(10000)->Unit(benchmark::kMicrosecond);
