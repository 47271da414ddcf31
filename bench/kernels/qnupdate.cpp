// The quasi-Newton updates of a Hessian approximation: forms 1 (inverse),
// 2 (L D L' factor) and 3 (Cholesky factor) of BFGS and DFP at nf = 50,
// 200 and 1000, one update per iteration on a fixed pair (s, y = A s),
// which keeps the approximation's conditioning from drifting. The NumPy
// side, the dense rank-two BFGS formula on the same sizes, is
// qnupdate_numpy.py; both are O(n^2) per update.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "nlp/hessian/znlpqnupd.h"
#include "nlp/nlpstate.h"

namespace {

void update(benchmark::State& state, NlpUpdateFn fn, int32_t form) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  NlpState st{};
  st.n = n;
  st.stepSize = 1.0;
  std::vector<double> F(static_cast<size_t>(n) * (n + 1) / 2, 0.0), s(n), y(n), w1(n), w2(n), w3(n), ss(n), yy(n);
  for (int32_t i = 0; i < n; ++i) {
    F[static_cast<size_t>(i) * (i + 3) / 2] = 1.0;
    s[i] = std::fmod((i + 1) * 7919.0, 1000003.0) / 1000003.0 - 0.5;
    y[i] = (2.0 + i % 7) * s[i];
  }
  for (auto _ : state) {
    ss = s;
    yy = y;
    benchmark::DoNotOptimize(fn(&st, form, 0, ss.data(), yy.data(), F.data(), w1.data(), w2.data(), w3.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Bfgs(benchmark::State& state) { update(state, znlpqnupd1, static_cast<int32_t>(state.range(1))); }
void BM_Dfp(benchmark::State& state) { update(state, znlpqnupd2, static_cast<int32_t>(state.range(1))); }

}  // namespace

BENCHMARK(BM_Bfgs)->ArgsProduct({{50, 200, 1000}, {1, 2, 3}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dfp)->ArgsProduct({{50, 200, 1000}, {1, 2, 3}})->Unit(benchmark::kMicrosecond);
