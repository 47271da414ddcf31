// The reduced-space kernels on sparse Hessian storage: the reduced matrix
// loaded into the factor pattern (all variables, or the free ones through
// the mask), the relative gradient measure from the variables' own
// diagonal, and the scaling D^-1 H D^-1 of the stored rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/nlpstate.h"
#include "sparse_fixture.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

struct SparseState {
  NlpState s{};
  sptest::SpMat a;
  sptest::SpFactor f;
  std::vector<double> grad, w1, w2, lo, up, scale;
  std::vector<int32_t> idx, status, freeIdx, freeAtPos;
  SparseState(int32_t n, uint32_t seed, const std::vector<int32_t>& held) {
    a = sptest::randomSpd(n, 0.2, seed);
    f = sptest::setUp(a);
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    grad.resize(n);
    for (double& v : grad) v = u(g);
    w1.assign(n, 0.0);
    w2.assign(n, 0.0);
    scale.resize(n);
    for (double& v : scale) v = 0.5 + (u(g) + 1.0);
    lo.assign(n, -kBig);
    up.assign(n, kBig);
    status.assign(n, 0);
    freeIdx.assign(n, 0);
    freeAtPos.assign(n, 0);
    s.n = n;
    s.technique = TECH_QUADAS;
    s.hessKind = HESS_SPARSE;
    s.hessIdx = a.idx.data();
    s.hessStore = a.val.data();
    s.spFacStart = f.lIdx.data();
    s.spOrder = f.posOf.data();
    s.spVarAt = f.varAt.data();
    s.spPos = freeIdx.data();
    s.spPerm = freeAtPos.data();
    s.grad = grad.data();
    s.pointWork1 = w1.data();
    s.scaleVec = scale.data();
    s.f = 2.0;
    // The partition: free variables in increasing order, then the held ones.
    for (int32_t v : held) status[v] = 1;
    for (int32_t v = 0; v < n; ++v)
      if (status[v] == 0) idx.push_back(v);
    for (int32_t v : held) idx.push_back(v);
    s.activeIdx = idx.data();
    s.boundStatus = status.data();
    if (!held.empty()) {
      s.hasBounds = 1;
      s.activeCount2 = static_cast<int32_t>(held.size());
      s.lowerBound = lo.data();
      s.upperBound = up.data();
    }
  }
  bool isFree(int32_t v) const { return status[v] == 0; }
};

TEST(NlpReducedSparse, ReducedMatrixInFactorPattern) {
  for (int32_t n : {1, 6, 30}) {
    for (bool bounds : {false, true}) {
      std::vector<int32_t> held;
      if (bounds && n > 1) held = {n - 1, n / 2, 0};
      SparseState t(n, 17u + n, held);
      std::vector<double> lval(t.f.lVal.size(), -99.0);
      znlpredhess(&t.s, 2, 0, HESS_SPARSE, t.w2.data(), t.a.val.data(), lval.data());
      const std::vector<double> A = t.a.dense();
      // Every stored entry (k, j) of the pattern between free variables is
      // A's entry of the variables at those positions.
      for (int32_t k = 0; k < n; ++k) {
        const int32_t vk = t.f.varAt[k];
        if (!t.isFree(vk)) continue;
        EXPECT_EQ(lval[k], A[vk * n + vk]) << "diagonal " << k;
        for (int32_t p = t.f.lIdx[k]; p < t.f.lIdx[k + 1]; ++p) {
          const int32_t vj = t.f.varAt[t.f.lIdx[p]];
          if (t.isFree(vj)) {
            EXPECT_EQ(lval[p], A[vk * n + vj]) << "entry " << k << "," << t.f.lIdx[p];
          }
        }
      }
      if (bounds) {
        const int32_t nFree = n - static_cast<int32_t>(held.size());
        for (int32_t p = 0; p < n; ++p) EXPECT_EQ(t.freeIdx[t.idx[p]], p < nFree ? p : -(p + 1));
      }
    }
  }
}

// Forms 0 and 1 with bounds only rebuild the partition order and the mask;
// the matrix itself is left alone.
TEST(NlpReducedSparse, InPlaceFormsRebuildThePartition) {
  SparseState t(8, 5u, {6, 1});
  std::swap(t.idx[0], t.idx[3]);  // any order of the free variables
  const std::vector<double> before = t.a.val;
  znlpredhess(&t.s, 1, 0, HESS_SPARSE, t.w2.data(), t.a.val.data(), nullptr);
  EXPECT_EQ(t.idx, (std::vector<int32_t>{0, 2, 3, 4, 5, 7, 1, 6}));
  EXPECT_EQ(t.a.val, before);
  for (int32_t p = 0; p < 8; ++p) EXPECT_EQ(t.freeIdx[t.idx[p]], p < 6 ? p : -(p + 1));
}

TEST(NlpReducedSparse, RelativeGradientMeasure) {
  for (bool bounds : {false, true}) {
    SparseState t(12, 3u, bounds ? std::vector<int32_t>{4, 9} : std::vector<int32_t>{});
    t.s.technique = TECH_NEWRAP;
    std::vector<double> gOut(12), lval(t.f.lVal.size());
    znlpprojhess(&t.s, 2, HESS_SPARSE, gOut.data(), t.a.val.data(), lval.data());
    double want = 0.0;
    const int32_t nFree = 12 - t.s.activeCount2;
    for (int32_t k = 0; k < nFree; ++k) {
      const int32_t v = t.idx[k];
      EXPECT_EQ(gOut[k], t.grad[v]);
      want = std::max(want, std::fabs(t.grad[v]) / std::sqrt(std::fabs(t.s.f * t.a.val[v])));
    }
    EXPECT_DOUBLE_EQ(t.s.resColMax, want);
  }
}

TEST(NlpReducedSparse, ScaledGradientAndMatrix) {
  for (bool bounds : {false, true}) {
    SparseState t(10, 9u, bounds ? std::vector<int32_t>{2, 7} : std::vector<int32_t>{});
    t.s.scaling = 1;
    const std::vector<double> A = t.a.dense();
    std::vector<double> out(10);
    const double norm = znlpscalegrad(&t.s, HESS_SPARSE, out.data());
    const std::vector<double> S = t.a.dense();
    const int32_t nFree = 10 - t.s.activeCount2;
    double sum = 0.0;
    for (int32_t k = 0; k < nFree; ++k) {
      const int32_t i = t.idx[k];
      EXPECT_DOUBLE_EQ(out[k], -t.grad[i] / t.scale[i]);
      sum += out[k] * out[k];
      for (int32_t l = 0; l < nFree; ++l) {
        const int32_t j = t.idx[l];
        // An entry between free variables sits in a free row: scaled once.
        EXPECT_NEAR(S[i * 10 + j], A[i * 10 + j] / (t.scale[i] * t.scale[j]), 1e-15);
      }
    }
    EXPECT_NEAR(norm, std::sqrt(sum), 1e-14);
  }
}

}  // namespace
