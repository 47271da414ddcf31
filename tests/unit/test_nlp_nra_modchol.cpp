// The modified Cholesky factorization: P(A + E)P' = LL' on random
// symmetric matrices, E non-negative and non-decreasing with its largest
// value returned; a safely positive definite matrix against LAPACK's
// pivoted Cholesky; the small and degenerate cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nlp/hessian/znlpmodchol.h"
#include "nlp_dense.h"

extern "C" void dpstrf_(const char* uplo, const int* n, double* a, const int* lda, int* piv, int* rank,
                        const double* tol, double* work, int* info);

using namespace nlpdense;

namespace {

constexpr double kTau = 4.806217383937356e-06;

struct Result {
  std::vector<double> L;
  std::vector<int32_t> perm;
  std::vector<double> E;
  double delta;
};

Result factor(const std::vector<double>& a, int n) {
  Result r{a, std::vector<int32_t>(n, -1), std::vector<double>(n, -1.0), 0.0};
  std::vector<double> bounds(n);
  r.delta = znlpmodchol(n, r.perm.data(), 0.0, 0.0, r.L.data(), r.E.data(), bounds.data());
  return r;
}

// Largest |P(A + E)P' - LL'|.
double residual(const std::vector<double>& a, int n, const Result& r) {
  const Mat A = unpack(a, n);
  Mat L(n, n);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k <= i; ++k) L(i, k) = r.L[tri(i) + k];
  }
  const Mat LLt = mul(L, transpose(L));
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < n; ++k) {
      double want = A(r.perm[i], r.perm[k]) + (i == k ? r.E[i] : 0.0);
      worst = std::max(worst, std::fabs(want - LLt(i, k)));
    }
  }
  return worst;
}

double normOf(const std::vector<double>& a, int n) {
  const Mat A = unpack(a, n);
  double m = 0.0;
  for (double v : A.v) m = std::max(m, std::fabs(v));
  return std::max(m, 1e-300);
}

double smallestEigenvalue(const std::vector<double>& a, int n) {
  Mat A = unpack(a, n);
  std::vector<double> w(n);
  int lwork = 8 * n + 8, info = 0;
  std::vector<double> work(lwork);
  dsyev_("N", "U", &n, A.v.data(), &n, w.data(), work.data(), &lwork, &info);
  return w[0];
}

bool isPermutation(const std::vector<int32_t>& p) {
  std::vector<int32_t> s(p);
  std::sort(s.begin(), s.end());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != static_cast<int32_t>(i)) return false;
  }
  return true;
}

TEST(NlpModChol, FactorsTheModifiedMatrix) {
  std::mt19937_64 rng(1990);
  double worstRatio = 0.0;
  for (int n : {1, 2, 3, 4, 7, 12, 25, 50, 100}) {
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<double> a = randomPacked(rng, n);
      if (trial == 1) {
        for (int i = 0; i < n; ++i) a[tri(i) + i] = std::fabs(a[tri(i) + i]) + 0.1;  // diagonal positive
      }
      const Result r = factor(a, n);
      SCOPED_TRACE("n " + std::to_string(n) + " trial " + std::to_string(trial));
      ASSERT_TRUE(isPermutation(r.perm));
      EXPECT_LE(residual(a, n, r), 1e-12 * normOf(a, n));
      double previous = 0.0, largest = 0.0;
      for (int j = 0; j < n; ++j) {
        EXPECT_GE(r.E[j], 0.0);
        EXPECT_GE(r.E[j], previous) << "position " << j;
        previous = r.E[j];
        largest = std::max(largest, r.E[j]);
      }
      EXPECT_EQ(r.delta, largest);
      const double lmin = smallestEigenvalue(a, n);
      if (lmin < 0.0) worstRatio = std::max(worstRatio, r.delta / -lmin);
    }
  }
  // The measure of the method's authors: the modification against the
  // most negative eigenvalue.
  RecordProperty("max_delta_over_minus_lambda_min", std::to_string(worstRatio));
  EXPECT_GT(worstRatio, 0.0);
}

TEST(NlpModChol, PositiveDefiniteStaysUnmodifiedAsLapack) {
  std::mt19937_64 rng(7);
  for (int n : {2, 3, 6, 15, 30}) {
    // B B' + n I: Schur complements stay far above tau max|a_ii|.
    Mat B(n, n);
    for (double& v : B.v) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    Mat A = mul(B, transpose(B));
    for (int i = 0; i < n; ++i) A(i, i) += n;
    const std::vector<double> a = pack(A);
    const Result r = factor(a, n);
    EXPECT_EQ(r.delta, 0.0);
    for (int j = 0; j < n; ++j) EXPECT_EQ(r.E[j], 0.0);

    std::vector<double> col(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n; ++k) col[static_cast<size_t>(k) * n + i] = A(i, k);
    }
    std::vector<int> piv(n);
    std::vector<double> work(2 * n);
    int rank = 0, info = 0;
    const double tol = -1.0;
    dpstrf_("L", &n, col.data(), &n, piv.data(), &rank, &tol, work.data(), &info);
    ASSERT_EQ(info, 0);
    for (int j = 0; j < n; ++j) EXPECT_EQ(r.perm[j], piv[j] - 1) << "n " << n << " position " << j;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k <= i; ++k) {
        EXPECT_NEAR(r.L[tri(i) + k], col[static_cast<size_t>(k) * n + i], 1e-12 * n) << i << "," << k;
      }
    }
  }
}

TEST(NlpModChol, SmallAndDegenerateCases) {
  // n = 1: tau2 for a zero, 2(1 + tau2) for -2, nothing for a positive value.
  struct One {
    double a, delta, l;
  };
  for (const One& c : {One{0.0, kTau, std::sqrt(kTau)}, One{-2.0, 2.0 * (1.0 + kTau), std::sqrt(2.0 * kTau)},
                       One{4.0, 0.0, 2.0}}) {
    const Result r = factor({c.a}, 1);
    EXPECT_DOUBLE_EQ(r.delta, c.delta) << c.a;
    EXPECT_DOUBLE_EQ(r.E[0], c.delta);
    EXPECT_NEAR(r.L[0], c.l, 1e-10 * c.l) << c.a;
  }

  // n = 2 with a failing phase-1 test: the whole matrix is the final
  // block, shifted by tau2 max(gamma, spread/(1 - tau2)) - lambda_min.
  {
    const std::vector<double> a = {1.0, 2.0, 1.0};  // eigenvalues -1 and 3
    const Result r = factor(a, 2);
    const double want = kTau * std::max(1.0, 4.0 / (1.0 - kTau)) + 1.0;
    EXPECT_NEAR(r.delta, want, 1e-15);
    EXPECT_EQ(r.E[0], r.delta);
    EXPECT_EQ(r.E[1], r.delta);
    EXPECT_LE(residual(a, 2, r), 1e-14);
  }

  // A negative diagonal entry starts in phase 2: the first pivot is the
  // row of the largest Gerschgorin bound (0), not of the largest diagonal
  // entry (2), and the factor carries a modification.
  {
    const std::vector<double> a = {3.0, 0.05, -1.0, 0.05, 2.0, 4.0};
    const Result r = factor(a, 3);
    EXPECT_EQ(r.perm[0], 0);
    EXPECT_GT(r.delta, 0.0);
    EXPECT_LE(residual(a, 3, r), 1e-13);
  }

  // The zero matrix: a tiny positive diagonal instead of a failure.
  {
    const Result r = factor(std::vector<double>(6, 0.0), 3);
    EXPECT_EQ(r.delta, 0.0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.L[tri(i) + i], std::sqrt(1.491668147e-154));
      EXPECT_EQ(r.E[i], 2.225073858507202e-308);
      for (int k = 0; k < i; ++k) EXPECT_EQ(r.L[tri(i) + k], 0.0);
    }
  }
}

}  // namespace
