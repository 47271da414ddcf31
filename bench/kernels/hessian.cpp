// The stored Hessian's kernels beside LAPACK: the sparse Cholesky factor
// and solve of 2-D Laplacians (n = 2500, 10000) against the dense dpotrf +
// dpotrs at n = 2500, and the packed Cholesky case (factor + solve, and the
// product) against dpptrf + dpptrs and dspmv at n = 200 and 1000.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info);
void dpptrf_(const char* uplo, const int* n, double* ap, int* info);
void dpptrs_(const char* uplo, const int* n, const int* nrhs, const double* ap, double* b, const int* ldb, int* info);
void dspmv_(const char* uplo, const int* n, const double* alpha, const double* ap, const double* x, const int* incx,
            const double* beta, double* y, const int* incy);
}

namespace {

// The five-point matrix of an m x m grid, with its ordering and factor pattern prepared once. idx
// holds n + 1 row starts followed by the column numbers; val runs parallel, with the diagonal in
// its first n places and val[n] as filler. For m = 2, idx is 5 5 6 7 9 | 0 0 2 1: row 3 owns
// places 7 and 8, columns 2 and 1.
struct Laplacian {
  int32_t n;
  std::vector<int32_t> idx, posOf, varAt, lIdx;
  std::vector<double> val, lVal;
  explicit Laplacian(int32_t m) : n(m * m) {
    idx.assign(n + 1, 0);
    val.assign(n + 1, 4.0);
    idx[0] = n + 1;
    for (int32_t r = 0; r < m; ++r)
      for (int32_t c = 0; c < m; ++c) {
        const int32_t i = r * m + c;
        int32_t cnt = 0;
        // Only the left and upper neighbours are stored, so each symmetric pair appears once, in
        // the row with the larger number. The tests on c and r keep the grid's edges from linking
        // to a wrong cell.
        if (c > 0) {
          idx.push_back(i - 1);
          val.push_back(-1.0);
          ++cnt;
        }
        if (r > 0) {
          idx.push_back(i - m);
          val.push_back(-1.0);
          ++cnt;
        }
        idx[i + 1] = idx[i] + cnt;
      }
    posOf.assign(n, 0);
    varAt.assign(n, 0);
    // The space needed is not known beforehand, so cap starts at 8 times the matrix entries (59208
    // for m = 50, where idx[n] is 7401) and doubles until both calls return 0. A continue discards
    // the work arrays and starts again from the ordering.
    for (int32_t cap = idx[n] * 8;; cap *= 2) {
      std::vector<int32_t> len(n), head(n), node(cap), next(cap), pat(cap);
      int32_t size = cap;
      if (znlpspmindeg(n, &size, idx.data(), varAt.data(), posOf.data(), len.data(), head.data(), node.data(),
                       next.data(), 0) != 0)
        continue;
      // size is passed by address to both calls, so it is set back to the full capacity before the
      // second. After success it is the length of the pattern, which sizes lIdx and lVal.
      size = cap;
      if (znlpsppattern(n, &size, varAt.data(), posOf.data(), len.data(), head.data(), node.data(), next.data(),
                        pat.data()) != 0)
        continue;
      lIdx.assign(pat.begin(), pat.begin() + size);
      lVal.assign(size, 0.0);
      break;
    }
  }
};

void SparseCholeskySolve(benchmark::State& st) {
  // The argument is the grid side, so 50 means n = 2500 and 100 means n = 10000. Ordering and
  // pattern are built here, outside the timed loop, which repeats only the numeric factor and the
  // solve.
  Laplacian a(static_cast<int32_t>(st.range(0)));
  std::vector<double> b(a.n, 1.0);
  for (auto _ : st) {
    znlpspcholfact(1, 0, a.n, 1e-12, a.idx.data(), a.lIdx.data(), a.posOf.data(), a.val.data(), a.lVal.data());
    // The solve works in place, so each pass needs its own copy of the right-hand side.
    std::vector<double> x = b;
    znlpspsolve(a.n, a.posOf.data(), a.lIdx.data(), a.lVal.data(), x.data());
    benchmark::DoNotOptimize(x.data());
  }
  st.counters["n"] = a.n;
  // lIdx opens with n + 1 row starts as idx does, so taking them off leaves the entries below the
  // diagonal.
  st.counters["factor_entries"] = static_cast<double>(a.lIdx.size() - a.n - 1);
}
BENCHMARK(SparseCholeskySolve)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void DenseCholeskySolve(benchmark::State& st) {
  Laplacian a(static_cast<int32_t>(st.range(0)));
  const int n = a.n, one = 1;
  std::vector<double> dense(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i < n; ++i) {
    dense[i * n + i] = a.val[i];
    // Writes each stored entry to both halves, so the array reads the same by rows or by columns.
    for (int32_t p = a.idx[i]; p < a.idx[i + 1]; ++p) dense[i * n + a.idx[p]] = dense[a.idx[p] * n + i] = a.val[p];
  }
  std::vector<double> b(n, 1.0);
  for (auto _ : st) {
    // dpotrf and dpotrs overwrite their arguments, so both are copied on each pass, and the copies
    // are timed.
    std::vector<double> f = dense, x = b;
    int info = 0;
    dpotrf_("L", &n, f.data(), &n, &info);
    dpotrs_("L", &n, &one, f.data(), &n, x.data(), &n, &info);
    benchmark::DoNotOptimize(x.data());
  }
}
// Only the smaller grid: n = 2500 already takes 50 MB, and n = 10000 would take 800 MB.
BENCHMARK(DenseCholeskySolve)->Arg(50)->Unit(benchmark::kMillisecond);

// The fixed seed gives both packed rivals the same matrix at each order.
std::vector<double> packedSpd(int n) {
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> h(static_cast<size_t>(n) * (n + 1) / 2);
  for (auto& v : h) v = u(g);
  // Row i of the packed lower triangle starts at i(i + 1)/2, so its diagonal is at i(i + 3)/2: 0,
  // 2, 5 for the first three. With the other entries within [-1, 1], n + 1 exceeds their row sum
  // of at most n - 1, which makes the matrix positive definite.
  for (int i = 0; i < n; ++i) h[i * (i + 3) / 2] = n + 1.0;
  return h;
}

void PackedFactorSolve(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const std::vector<double> h = packedSpd(n);
  NlpState s{};
  std::vector<double> f(h.size()), b(n, 1.0);
  double logDet = 0;
  for (auto _ : st) {
    // The factor goes to f, and h serves as the input again on the next pass.
    znlphessfactor(&s, HCASE_CHOL, n, 1e-8, &logDet, const_cast<double*>(h.data()), f.data());
    std::vector<double> x = b;
    znlphesssolve(&s, HCASE_CHOL, n, f.data(), x.data());
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(PackedFactorSolve)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void LapackPackedFactorSolve(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0)), one = 1;
  const std::vector<double> h = packedSpd(n);
  std::vector<double> b(n, 1.0);
  for (auto _ : st) {
    std::vector<double> f = h, x = b;
    int info = 0;
    // The lower triangle packed by rows has the same layout as LAPACK's upper triangle packed by
    // columns, hence "U" on the same array.
    dpptrf_("U", &n, f.data(), &info);
    dpptrs_("U", &n, &one, f.data(), x.data(), &n, &info);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(LapackPackedFactorSolve)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void PackedProduct(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const std::vector<double> h = packedSpd(n);
  NlpState s{};
  std::vector<double> f(h.size()), v(n, 1.0);
  double logDet = 0;
  // The product works from the factor, not from h, so the factorization is done once before
  // timing.
  znlphessfactor(&s, HCASE_CHOL, n, 1e-8, &logDet, const_cast<double*>(h.data()), f.data());
  for (auto _ : st) {
    znlphessprod(&s, HCASE_CHOL, n, f.data(), v.data());
    // The product replaces v and becomes the next input. Unscaled, v would grow about n-fold per
    // pass, and at n = 1000 it would overflow after some hundred passes.
    for (auto& x : v) x *= 1e-3;
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(PackedProduct)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

void LapackPackedProduct(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0)), one = 1;
  const std::vector<double> h = packedSpd(n);
  std::vector<double> v(n, 1.0), y(n);
  const double alpha = 1, beta = 0;
  for (auto _ : st) {
    dspmv_("U", &n, &alpha, h.data(), v.data(), &one, &beta, y.data(), &one);
    // dspmv needs separate input and output, so this loop both copies y back and applies the
    // scaling used in PackedProduct.
    for (int i = 0; i < n; ++i) v[i] = y[i] * 1e-3;
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(LapackPackedProduct)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
