// The BLAS and LAPACK calls of the matrix library on 1, 2, 4, 8 and 15
// threads, and on the count QOR chooses (threads 0), at orders 64 to 2000:
// where a second thread starts to pay sets the per-thread work of each kind
// in support/numeric/zblasthreads.cpp. The library is readied as qor
// readies it (its workers' short spin).
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "platform/extensions/hkmatrix_threads.h"
#include "support/numeric/zblasthreads.h"

extern "C" {
void openblas_set_num_threads(int);
// The trailing size_t arguments are the hidden lengths Fortran expects for character arguments;
// the calls below pass 1 for each one-letter flag.
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*, size_t, size_t);
void dsyrk_(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
            const double*, double*, const int*, size_t, size_t);
void dgetrf_(const int*, const int*, double*, const int*, int*, int*);
void dpotrf_(const char*, const int*, double*, const int*, int*, size_t);
}

namespace {

struct Ready {
  Ready() { hkBlasThreadsStart(); }
};

// v(k) = mod(k * 7919, 1000003) / 1000003 plus n on the diagonal: well
// conditioned, and positive definite once symmetrized.
std::vector<double> matrix(int n, bool symmetric) {
  std::vector<double> a(static_cast<size_t>(n) * n);
  // k is a size_t, so the product does not overflow: at n = 2000 it reaches about 3.2e10, beyond
  // 32 bits. The values lie in [0, 1), so a row's n - 1 off-diagonals sum to less than the n added
  // to its diagonal, which makes the matrix strictly diagonally dominant.
  for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<double>((k * 7919) % 1000003) / 1000003;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i && symmetric; ++j) a[static_cast<size_t>(i) * n + j] = a[static_cast<size_t>(j) * n + i];
    a[static_cast<size_t>(i) * n + i] += n;
  }
  return a;
}

enum Op { GEMM, SYRK, GETRF, POTRF };

// Takes n as a double because the cube leaves the int range: 2000^3 is 8e9. The result feeds both
// the thread choice and the Mflop counter.
double work(Op op, double n) {
  switch (op) {
    case GEMM: return zblasproductwork(n, n, n);
    case SYRK: return n * n * n;
    case GETRF: return zblasluwork(n);
    case POTRF: return zblascholwork(n);
  }
  return 0;
}

template <Op op>
void call(benchmark::State& state) {
  // One static per Op instantiation, built on the first call of that kernel and before its timed
  // loop.
  static Ready ready;
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::vector<double> a0 = matrix(n, op == POTRF);
  std::vector<double> a = a0, c(a0.size());
  std::vector<int> ipiv(static_cast<size_t>(n));
  const double one = 1.0, zero = 0.0;
  int info = 0;
  const ZBlasKind kind = op == GETRF ? ZBLAS_LU : op == POTRF ? ZBLAS_CHOLESKY : ZBLAS_PRODUCT;
  for (auto _ : state) {
    // The factorizations overwrite a, so each iteration restores it with the clock stopped. GEMM
    // and SYRK only read a and write c.
    if (op == GETRF || op == POTRF) {
      state.PauseTiming();
      a = a0;
      state.ResumeTiming();
    }
    if (threads > 0) openblas_set_num_threads(threads);
    {
      // Filled only for threads 0. The inner block ends its lifetime right after the BLAS call, so
      // a choice covers one call and its cost is timed.
      std::optional<ZBlasThreads> chosen;
      if (threads == 0) chosen.emplace(kind, work(op, n));
      switch (op) {
        case GEMM: dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, a.data(), &n, &zero, c.data(), &n, 1, 1); break;
        case SYRK: dsyrk_("L", "T", &n, &n, &one, a.data(), &n, &zero, c.data(), &n, 1, 1); break;
        case GETRF: dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info); break;
        case POTRF: dpotrf_("L", &n, a.data(), &n, &info, 1); break;
      }
    }
    // An explicit count is put back to 1, so that it does not carry over into a later run that
    // chooses its own.
    if (threads > 0) openblas_set_num_threads(1);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(c.data());
  }
  if (info != 0) state.SkipWithError("the factorization failed");
  state.counters["Mflop"] = work(op, n) / 1e6;
}

void orders(benchmark::internal::Benchmark* b) {
  // Ten orders by six thread settings give 60 runs per kernel. Wall time is reported because the
  // main thread's CPU time would leave out the workers.
  b->ArgsProduct({{64, 96, 128, 192, 256, 384, 512, 768, 1000, 2000}, {0, 1, 2, 4, 8, 15}})
      ->ArgNames({"n", "threads"})
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

}  // namespace

BENCHMARK(call<GEMM>)->Name("dgemm")->Apply(orders);
BENCHMARK(call<SYRK>)->Name("dsyrk")->Apply(orders);
BENCHMARK(call<GETRF>)->Name("dgetrf")->Apply(orders);
BENCHMARK(call<POTRF>)->Name("dpotrf")->Apply(orders);
