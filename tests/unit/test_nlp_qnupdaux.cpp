// Rank-one modifications of a packed L D L' factor: the modified factor
// against the dense matrix L D L' + sigma z z' on random positive definite
// matrices, both forms of the column recurrence, and the rank counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nlp/hessian/znlpqnupdaux.h"

namespace {

int64_t pos(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

// The dense L D L' of a packed factor.
std::vector<double> product(int n, const std::vector<double>& F) {
  std::vector<double> A(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k <= std::min(i, j); ++k) {
        const double lik = k == i ? 1.0 : F[pos(i, k)];
        const double ljk = k == j ? 1.0 : F[pos(j, k)];
        s += lik * F[pos(k, k)] * ljk;
      }
      A[i * n + j] = s;
    }
  }
  return A;
}

// A random factor of a positive definite matrix, pivots in [lo, hi].
std::vector<double> randomFactor(int n, std::mt19937_64& rng, double lo, double hi) {
  std::uniform_real_distribution<double> off(-1.0, 1.0), piv(lo, hi);
  std::vector<double> F(n * (n + 1) / 2);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) F[pos(i, j)] = off(rng);
    F[pos(i, i)] = piv(rng);
  }
  return F;
}

double maxAbs(const std::vector<double>& A) {
  double m = 0;
  for (double v : A) m = std::fmax(m, std::fabs(v));
  return m;
}

// Updates and downdates at n = 1..40 reproduce L D L' + sigma z z'. Small
// pivots against a large z make rho exceed 4 in the update (the second
// recurrence); large pivots keep it below.
TEST(NlpQnUpdAux, AgainstDenseModification) {
  std::mt19937_64 rng(20261217);
  std::normal_distribution<double> g;
  for (int n = 1; n <= 40; ++n) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind);
      // kind 0: update, rho <= 4; kind 1: update, rho > 4; kind 2: downdate
      // that stays positive definite.
      std::vector<double> F = kind == 1 ? randomFactor(n, rng, 0.01, 0.02) : randomFactor(n, rng, 50.0, 100.0);
      std::vector<double> z(n), w(n);
      for (double& v : z) v = g(rng);
      const double sigma = kind == 2 ? -0.5 : (kind == 1 ? 3.0 : 0.01);
      if (kind == 2) {
        // A downdate that stays positive definite: it takes back an update
        // by the same z.
        std::vector<double> zz(z);
        ASSERT_EQ(znlpqnupdaux(n, n, 0.0, 0.5, F.data(), zz.data(), w.data()), n);
      }
      std::vector<double> A = product(n, F);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A[i * n + j] += sigma * z[i] * z[j];
      std::vector<double> zz(z);
      EXPECT_EQ(znlpqnupdaux(n, n, 0.0, sigma, F.data(), zz.data(), w.data()), n);
      const std::vector<double> B = product(n, F);
      std::vector<double> diff(n * n);
      for (int i = 0; i < n * n; ++i) diff[i] = B[i] - A[i];
      EXPECT_LE(maxAbs(diff), 1e-12 * maxAbs(A));
      for (int i = 0; i < n; ++i) EXPECT_GT(F[pos(i, i)], 0.0) << i;
    }
  }
}

TEST(NlpQnUpdAux, Cases) {
  // sigma 0: nothing changes, |r| comes back.
  {
    std::vector<double> F = {2.0, 0.5, 3.0}, z = {1.0, 1.0}, w(2);
    const std::vector<double> F0 = F;
    EXPECT_EQ(znlpqnupdaux(2, -2, 0.0, 0.0, F.data(), z.data(), w.data()), 2);
    EXPECT_EQ(F, F0);
  }
  // n = 1: d0 = 4 - 0.25 * 2 * 2 = 3.
  {
    std::vector<double> F = {4.0}, z = {2.0}, w(1);
    EXPECT_EQ(znlpqnupdaux(1, 1, 0.0, -0.25, F.data(), z.data(), w.data()), 1);
    EXPECT_EQ(F[0], 3.0);
  }
  // n <= 0 touches nothing.
  {
    double F = 7.0, z = 1.0, w = 5.0;
    EXPECT_EQ(znlpqnupdaux(0, -3, 0.0, 1.0, &F, &z, &w), 3);
    EXPECT_EQ(F, 7.0);
  }
  // A downdate to an exactly singular matrix, then updates: one that
  // brings the lost pivot back and one that cannot.
  {
    std::vector<double> F = {1.0, 0.0, 1.0}, z = {1.0, 0.0}, w(2);
    EXPECT_EQ(znlpqnupdaux(2, -2, 0.0, -1.0, F.data(), z.data(), w.data()), 1);
    EXPECT_EQ(F[0], 0.0);
    EXPECT_TRUE(std::signbit(F[0]));
    std::vector<double> G = F;
    std::vector<double> z1 = {2.0, 0.0};
    EXPECT_EQ(znlpqnupdaux(2, -1, 0.0, 1.0, F.data(), z1.data(), w.data()), 2);
    EXPECT_EQ(F[0], 4.0);
    EXPECT_EQ(F[1], 0.0);
    std::vector<double> z2 = {0.0, 1.0};
    EXPECT_EQ(znlpqnupdaux(2, -1, 0.0, 1.0, G.data(), z2.data(), w.data()), 1);
    EXPECT_EQ(G[2], 2.0);
    EXPECT_TRUE(std::signbit(G[0]));
  }
  // A downdate that would leave the matrix indefinite stops at singular
  // with a positive rank counter: the rank drops by one and the result is
  // positive semidefinite.
  {
    std::vector<double> F = {1.0, 0.0, 1.0}, z = {2.0, 0.0}, w(2);
    EXPECT_EQ(znlpqnupdaux(2, 2, 0.0, -1.0, F.data(), z.data(), w.data()), 1);
    EXPECT_EQ(F[0], 0.0);
    EXPECT_EQ(F[2], 1.0);
  }
}

}  // namespace
