// Multiplier estimates on the range-space factor: built here by
// Gram-Schmidt from the transformed rows, in memory and in the scratch
// file, and compared with LAPACK's least-squares solve of g = B' w, where B
// holds a unit row per held variable and the accepted rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/hkfile.h"
#include "host/unwind.h"
#include "host_fixture.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/constraints/rangespace/znlpactfact2.h"
#include "nlp_rangestate.h"

extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                       double* b, const int* ldb, double* work, const int* lwork, int* info);

namespace {

int64_t tri(int64_t m) { return m * (m + 1) / 2; }

class RangeMult : public HostStep {};

// Holds the variables of held (flags by sign), accepts rows 0..k-1 of the
// table, transforms them by L^-1 (dense L, or none) and orthonormalizes.
void build(RangeState& r, const std::vector<std::pair<int, int>>& held, int k, const std::vector<double>* L,
           bool file) {
  NlpState& s = r.s;
  const int n = s.n;
  std::vector<int> isHeld(n, 0);
  for (auto [v, f] : held) {
    r.flags[v] = f;
    isHeld[v] = 1;
  }
  int p = 0;
  for (int v = 0; v < n; ++v)
    if (!isHeld[v]) r.freeList[p++] = v;
  for (int v = 0; v < n; ++v)
    if (isHeld[v]) r.freeList[p++] = v;
  s.activeCount2 = static_cast<int32_t>(held.size());
  const int m = n - s.activeCount2;
  s.activeCount1 = k;
  for (int i = 0; i < k; ++i) r.actList[i] = i;
  std::vector<std::vector<double>> q(k, std::vector<double>(n, 0.0));
  for (int j = 0; j < k; ++j) {
    std::vector<double> t(m);
    for (int i = 0; i < m; ++i) t[i] = r.table[j][r.freeList[i]];
    if (L != nullptr) {
      for (int i = 0; i < m; ++i) {
        double sum = t[i];
        for (int l = 0; l < i; ++l) sum -= (*L)[tri(i) + l] * t[l];
        t[i] = sum / (*L)[tri(i) + i];
      }
    }
    for (int i = 0; i < j; ++i) {
      double c = 0;
      for (int l = 0; l < m; ++l) c += q[i][l] * t[l];
      r.rFactor[tri(j) + i] = c;
      for (int l = 0; l < m; ++l) t[l] -= c * q[i][l];
    }
    double nu = 0;
    for (int l = 0; l < m; ++l) nu += t[l] * t[l];
    nu = std::sqrt(nu);
    r.rFactor[tri(j) + j] = nu;
    for (int l = 0; l < m; ++l) q[j][l] = t[l] / nu;
  }
  s.rangeFactor = L != nullptr ? L->data() : nullptr;
  if (file) {
    znlpwfopen(&s.scratchFile);
    hkWorkFileRewind(s.scratchFile);
    for (int j = 0; j < k; ++j) EXPECT_EQ(hkWorkFileWrite(s.scratchFile, q[j].data(), 8 * int64_t{n}), 0);
  } else {
    for (int j = 0; j < k; ++j)
      for (int l = 0; l < n; ++l) r.qRows[static_cast<size_t>(j) * n + l] = q[j][l];
  }
}

struct MultCase {
  int n, k;
  std::vector<std::pair<int, int>> held;
  bool factor, file;
};

TEST_F(RangeMult, AgreeWithTheLeastSquaresSolveWhereTheGradientLiesInTheSpan) {
  const std::vector<MultCase> cases = {
      {5, 2, {}, false, false},
      {6, 3, {{1, 1}, {4, -1}}, false, false},
      {6, 3, {{1, 1}, {4, -1}}, true, false},
      {8, 4, {{0, -1}, {3, 1}, {7, 2}}, true, true},
      {12, 6, {{2, 1}, {5, -1}, {9, 1}}, true, false},
      {12, 6, {{2, 1}, {5, -1}, {9, 1}}, false, true},
      {7, 0, {{1, 1}, {2, -1}}, true, false},
  };
  std::mt19937_64 rng(64);
  std::normal_distribution<double> z;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " k " << c.k << " file " << c.file);
    RangeState r(c.n);
    std::vector<std::vector<double>> a(c.k, std::vector<double>(c.n));
    for (auto& row : a)
      for (double& e : row) e = z(rng);
    r.rows(a, std::vector<double>(c.k, 0.0), c.k, 0);
    r.s.hasBounds = 1;
    std::vector<double> L(tri(c.n), 0.0);
    for (int i = 0; i < c.n; ++i) {
      for (int l = 0; l < i; ++l) L[tri(i) + l] = 0.3 * z(rng);
      L[tri(i) + i] = 1.0 + std::fabs(z(rng));
    }
    build(r, c.held, c.k, c.factor ? &L : nullptr, c.file);
    // g in the span of the held unit rows and the accepted rows.
    const int nh = static_cast<int>(c.held.size()), cols = nh + c.k;
    std::vector<double> w0(cols), g(c.n, 0.0);
    for (double& e : w0) e = z(rng);
    const int m = c.n - nh;
    for (int q = 0; q < nh; ++q) g[r.freeList[m + q]] += w0[q];
    for (int j = 0; j < c.k; ++j)
      for (int v = 0; v < c.n; ++v) g[v] += w0[nh + j] * a[j][v];
    // LAPACK: B' (n x cols, column major) w = g.
    std::vector<double> bt(static_cast<size_t>(c.n) * cols, 0.0), rhs = g;
    for (int q = 0; q < nh; ++q) bt[static_cast<size_t>(q) * c.n + r.freeList[m + q]] = 1.0;
    for (int j = 0; j < c.k; ++j)
      for (int v = 0; v < c.n; ++v) bt[static_cast<size_t>(nh + j) * c.n + v] = a[j][v];
    int info = 0, one = 1, lwork = 64 * (c.n + cols);
    std::vector<double> work(lwork);
    dgels_("N", &c.n, &cols, &one, bt.data(), &c.n, rhs.data(), &c.n, work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    std::vector<double> out(cols + 1, -99.0);
    EXPECT_EQ(znlpactfact2(&r.s, 0, g.data(), out.data()), 0);
    for (int q = 0; q < nh; ++q) {
      const double sign = r.flags[r.freeList[m + q]] == -1 ? -1.0 : 1.0;
      EXPECT_NEAR(out[q], sign * rhs[q], 1e-9 * (1 + std::fabs(rhs[q]))) << "bound " << q;
    }
    for (int j = 0; j < c.k; ++j) EXPECT_NEAR(out[nh + j], rhs[nh + j], 1e-9 * (1 + std::fabs(rhs[nh + j]))) << "row " << j;
    EXPECT_EQ(out[cols], -99.0);
    if (c.file) znlpwfclose(&r.s.scratchFile);
  }
}

TEST_F(RangeMult, WithoutConstraintsTheStepEnds) {
  RangeState r(3);
  try {
    znlpactfact2(&r.s, 0, r.grad.data(), r.mult.data());
    ADD_FAILURE() << "no abort";
  } catch (const HkStepAbort& e) {
    EXPECT_EQ(e.endCode(), 9999);
  }
}

TEST_F(RangeMult, WithoutTheRangeFactorTheNullSpaceFactorAnswers) {
  // One active row x0 + x1 over two free variables; Q the identity is
  // rotated so that its last column spans the row.
  RangeState r(2);
  r.rows({{1.0, 1.0}}, {0.0}, 1, 0);
  r.s.rFactor = nullptr;
  r.s.activeCount1 = 1;
  r.actList[0] = 0;
  const double h = std::sqrt(0.5);
  std::vector<double> Q = {h, h, -h, h};  // row by free position: (z, y)
  std::vector<double> T = {std::sqrt(2.0)};
  r.s.conWork5 = Q.data();
  r.s.conWork6 = T.data();
  r.s.conForm = 1;
  const double g[2] = {3.0, 3.0};
  double out[2] = {0, 0};
  znlpactfact2(&r.s, 0, g, out);
  EXPECT_NEAR(out[0], 3.0, 1e-14);
}

}  // namespace
