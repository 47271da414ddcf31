// The kernels of the MCD estimator: the scaled symmetric inverse with its
// determinant, correlations with a variable of no spread, the symmetric
// eigen decomposition against exact values and LAPACK, hyperplane
// distances and breakdown values.
#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "robust/regression/robfastlts.h"
#include "robust/covariance/robmcd.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace {

struct Record {
  SubsetSearchState s{};
  std::vector<double> trial, work;
  std::vector<int32_t> iwork;
  explicit Record(int p) : trial(4 * p + 8), work(8 * p + 8), iwork(4 * p + 4) {
    s.p = p;
    s.tolerance = 1e-10;
    s.trialCoef = trial.data();
    s.work = work.data();
    s.intWork = iwork.data();
  }
};

class RobustMcdKernels : public HostStep {};

TEST_F(RobustMcdKernels, SymmetricInverseScalesAndKeepsTheDeterminant) {
  Record r(2);
  double a[3] = {4, 0, 9};
  double det = 0;
  EXPECT_EQ(zrobsyminv(&r.s, a, &det), 1);
  EXPECT_NEAR(det, 36, 1e-12);
  EXPECT_NEAR(a[0], 0.25, 1e-15);
  EXPECT_NEAR(a[1], 0, 1e-15);
  EXPECT_NEAR(a[2], 1.0 / 9, 1e-15);
  // A full matrix: the inverse times the matrix is the identity.
  Record r3(3);
  const double m[6] = {4, 1, 3, 0.5, -1, 2};
  double inv[6];
  for (int i = 0; i < 6; ++i) inv[i] = m[i];
  ASSERT_EQ(zrobsyminv(&r3.s, inv, &det), 1);
  auto at = [](const double* p, int i, int j) { return i >= j ? p[i * (i + 1) / 2 + j] : p[j * (j + 1) / 2 + i]; };
  double want = 4 * (3 * 2 - 1) - 1 * (1 * 2 - (-1) * 0.5) + 0.5 * (1 * -1 - 3 * 0.5);
  EXPECT_NEAR(det, want, 1e-12);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += at(m, i, k) * at(inv, k, j);
      EXPECT_NEAR(v, i == j ? 1 : 0, 1e-13);
    }
  // Singular: -1 and no determinant; a 1 x 1 near zero too.
  double sing[3] = {1, 1, 1};
  EXPECT_EQ(zrobsyminv(&r.s, sing, &det), -1);
  EXPECT_EQ(det, 0);
  Record r1(1);
  double tiny[1] = {1e-160};
  EXPECT_EQ(zrobsyminv(&r1.s, tiny, &det), -1);
  // Diagonal elements too small to scale by: factored unscaled.
  double small[3] = {1e-310, 0, 1e-310};
  EXPECT_EQ(zrobsyminv(&r.s, small, &det), -1);
}

TEST_F(RobustMcdKernels, DeterminantBeyondTheDoublesIsCappedWithItsLogarithm) {
  // det = 9e308: a power of ten of 308 whose mantissa would carry the
  // product past the largest double; det = 1e400 and 1e-400.
  Record r(2);
  const double diagonals[3] = {3e154, 1e200, 1e-200};
  const double ln10 = std::log(10.0);
  const double wantLog[3] = {std::log(9.0) + 308 * ln10, 400 * ln10, -400 * ln10};
  const double wantDet[3] = {1.7976931348623157e308, 1.7976931348623157e308, 0};
  for (int c = 0; c < 3; ++c) {
    double a[3] = {diagonals[c], 0, diagonals[c]};
    double det = -1, logdet = 0;
    std::feclearexcept(FE_OVERFLOW);
    EXPECT_GE(zrobsyminv(&r.s, a, &det, &logdet), 0) << c;
    EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW)) << c;
    EXPECT_NEAR(logdet, wantLog[c], 1e-9) << c;
    EXPECT_EQ(det, wantDet[c]) << c;
  }
}

TEST(RobustMcdKernelsPlain, CorrelationsAndDistances) {
  // Variable 1 without spread: its row is 0 with a 1 on the diagonal, and
  // the later variable's correlation with it is 0.
  const double cov[6] = {0, 0, 4, 0, 2, 9};
  double corr[6], sd[3];
  EXPECT_EQ(zrobcorr(3, cov, corr, sd), 1);
  EXPECT_EQ(corr[0], 1);
  EXPECT_EQ(corr[1], 0);
  EXPECT_EQ(corr[2], 1);
  EXPECT_EQ(corr[3], 0);
  EXPECT_DOUBLE_EQ(corr[4], 2.0 / 6);
  EXPECT_EQ(corr[5], 1);
  EXPECT_EQ(sd[2], 3);

  const double x[2] = {3, 5}, m[2] = {1, 1};
  const double a[3] = {2, 0.5, 1};
  EXPECT_DOUBLE_EQ(zrobqform(2, x, m, a), 2 * 4 + 2 * 0.5 * 2 * 4 + 16);

  // Points on a line have no distance to it.
  const double pts[8] = {0, 1, 1, 3, 2, 5, 3, 7};
  Record r(2);
  double cv[3] = {0, 0, 0}, mean[2] = {1.5, 4};
  for (int i = 0; i < 4; ++i) {
    const double dx = pts[2 * i] - mean[0], dy = pts[2 * i + 1] - mean[1];
    cv[0] += dx * dx / 3;
    cv[1] += dx * dy / 3;
    cv[2] += dy * dy / 3;
  }
  double z[4], dist[4];
  ASSERT_EQ(zrobeigen(&r.s, cv, z), 0);
  zrobhypdist(4, 2, pts, mean, z, dist);
  for (double v : dist) EXPECT_NEAR(v, 0, 1e-12);

  double pct = 0;
  // n = 21, p = 2: the default h = 12 gives the highest breakdown.
  EXPECT_EQ(zrobbreakdown(21, 2, 12, &pct), 1);
  EXPECT_DOUBLE_EQ(pct, 1000.0 / 21);
  EXPECT_EQ(zrobbreakdown(20, 2, 11, &pct), 0);
  EXPECT_DOUBLE_EQ(pct, 45);
  EXPECT_EQ(zrobbreakdown(20, 2, 15, &pct), 0);
  EXPECT_DOUBLE_EQ(pct, 30);
  EXPECT_EQ(zrobbreakdown(20, 2, 10, &pct), 0);
  EXPECT_DOUBLE_EQ(pct, 40);
}

TEST(RobustMcdKernelsPlain, EigenDecompositionAgainstExactValuesAndLapack) {
  double a[4] = {2, 1, 1, 2}, d[2], e[2];
  zrobtridiag(2, a, d, e);
  ASSERT_EQ(zrobtriql(2, a, d, e, 1), 0);
  EXPECT_NEAR(d[0], 3, 1e-15);
  EXPECT_NEAR(d[1], 1, 1e-15);
  const double r = 0.7071067811865475;
  EXPECT_NEAR(std::fabs(a[0]), r, 1e-15);
  EXPECT_NEAR(a[1], a[0], 1e-15);
  EXPECT_NEAR(std::fabs(a[2]), r, 1e-15);
  EXPECT_NEAR(a[3], -a[2], 1e-15);
  // A diagonal matrix needs no iteration; equal values keep their order.
  double g[9] = {1, 0, 0, 0, 5, 0, 0, 0, 5}, gd[3], ge[3];
  zrobtridiag(3, g, gd, ge);
  ASSERT_EQ(zrobtriql(3, g, gd, ge, 1), 0);
  EXPECT_EQ(gd[0], 5);
  EXPECT_EQ(gd[1], 5);
  EXPECT_EQ(gd[2], 1);
  EXPECT_EQ(g[1], 1);  // row 0: e_2
  EXPECT_EQ(g[5], 1);  // row 1: e_3
  EXPECT_EQ(g[6], 1);  // row 2: e_1

  std::mt19937 gen(54);
  std::normal_distribution<double> nd;
  for (int n : {1, 3, 6, 20}) {
    std::vector<double> m(n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) m[i * n + j] = m[j * n + i] = nd(gen);
    std::vector<double> z = m, dd(n), ee(n), lw(n), lm = m;
    zrobtridiag(n, z.data(), dd.data(), ee.data());
    ASSERT_EQ(zrobtriql(n, z.data(), dd.data(), ee.data(), 1), 0);
    int info = 0, lwork = 8 * n + 8;
    std::vector<double> work(lwork);
    dsyev_("N", "L", &n, lm.data(), &n, lw.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(dd[k], lw[n - 1 - k], 1e-12) << n;
      // Row k is a unit eigenvector of d_k.
      double norm = 0;
      for (int i = 0; i < n; ++i) {
        double v = 0;
        for (int j = 0; j < n; ++j) v += m[i * n + j] * z[k * n + j];
        EXPECT_NEAR(v, dd[k] * z[k * n + i], 1e-11) << n;
        norm += z[k * n + i] * z[k * n + i];
      }
      EXPECT_NEAR(norm, 1, 1e-13);
    }
  }
  EXPECT_EQ(zsafedasum(nullptr, 1, 0), 0);
  const double v[4] = {1, -2, 3, -4};
  EXPECT_EQ(zsafedasum(v, 2, 2), 4);
}

TEST(RobustMcdKernelsPlain, CandidateListPushesToTheFront) {
  // Two lists of ten entries, p = 2; eleven pushes onto list 1: the first
  // falls off, the newest is entry 0, list 0 is untouched.
  SubsetSearchState s{};
  s.p = 2;
  const int k = 2;
  std::vector<double> tab(20 * k, -1), locs(10 * k * 2, -1), scats(10 * k * 3, -1);
  for (int t = 0; t < 11; ++t) {
    const double loc[2] = {t + 0.5, -t - 0.5};
    const double sc[3] = {1.0 * t, 2.0 * t, 3.0 * t};
    zrobbestmcd(&s, 1, t, 100 + t, loc, sc, tab.data(), locs.data(), scats.data(), k);
  }
  for (int e = 0; e < 10; ++e) {
    const int t = 10 - e;
    EXPECT_EQ(tab[1 + 2 * e * k], t);
    EXPECT_EQ(tab[1 + (2 * e + 1) * k], 100 + t);
    EXPECT_EQ(locs[(10 + e) * 2], t + 0.5);
    EXPECT_EQ(locs[(10 + e) * 2 + 1], -t - 0.5);
    EXPECT_EQ(scats[(10 + e) * 3 + 2], 3.0 * t);
    EXPECT_EQ(tab[2 * e * k], -1);
    EXPECT_EQ(locs[e * 2], -1);
  }
  const double loc[2] = {7, 8}, sc[3] = {1, 2, 3};
  zrobbestmcd1(&s, 4, 5, loc, sc, tab.data(), locs.data(), scats.data(), k);
  EXPECT_EQ(tab[0], 4);
  EXPECT_EQ(tab[k], 5);
  EXPECT_EQ(locs[1], 8);
  EXPECT_EQ(scats[2], 3);
  EXPECT_EQ(tab[2 * k], -1);
}

}  // namespace

namespace {

class RobustMcdExactFit : public HostStep {};

// Observations 0 and 2 lie on the line x2 = 1; the weights follow the
// cutoff, the mean and covariance the observations on the line.
TEST_F(RobustMcdExactFit, MeanCovarianceAndWeightsOfTheObservationsOnTheHyperplane) {
  Record r(2);
  r.s.n = 4;
  const double x[8] = {1, 1, 5, 3, 3, 1, 2, 7};
  const double e[4] = {1, 0, 0, 1};
  const double dist[4] = {0, 2, 0, 6};
  double mean[2], cov[3], sd[2], w[4];
  EXPECT_EQ(zrobexactfit(&r.s, 1, 3.0, dist, x, mean, cov, sd, e, w), 0);
  EXPECT_DOUBLE_EQ(mean[0], 2);
  EXPECT_DOUBLE_EQ(mean[1], 1);
  EXPECT_DOUBLE_EQ(cov[0], 2);
  EXPECT_DOUBLE_EQ(cov[1], 0);
  EXPECT_DOUBLE_EQ(cov[2], 0);
  EXPECT_DOUBLE_EQ(sd[0], std::sqrt(2.0));
  const double want[4] = {1, 1, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], want[i]) << i;
}

// One observation on the hyperplane has a zero covariance, not a division
// by zero; none is refused.
TEST_F(RobustMcdExactFit, OneObservationGivesZeroCovarianceAndNoneFails) {
  Record r(2);
  r.s.n = 3;
  const double x[6] = {1, 1, 5, 3, 3, 2};
  const double e[4] = {1, 0, 0, 1};
  double mean[2], cov[3], sd[2], w[3];
  const double one[3] = {0.5, 0, 2};
  EXPECT_EQ(zrobexactfit(&r.s, 1, 1.0, one, x, mean, cov, sd, e, w), 0);
  EXPECT_DOUBLE_EQ(mean[0], 5);
  EXPECT_DOUBLE_EQ(mean[1], 3);
  for (double c : cov) EXPECT_EQ(c, 0);
  const double none[3] = {0.5, 1, 2};
  EXPECT_EQ(zrobexactfit(&r.s, 1, 1.0, none, x, mean, cov, sd, e, w), -1);
}

// The clock-seed draws with the seed 0 end (the seed is replaced by one
// the generator can advance) and give distinct indices in range.
TEST_F(RobustMcdExactFit, UniformDrawsFromSeedZeroEnd) {
  int32_t seed = 0;
  int32_t out[5];
  zrobdrawuni(5, 7, &seed, out);
  EXPECT_NE(seed, 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(out[i], 0);
    EXPECT_LT(out[i], 7);
    for (int j = 0; j < i; ++j) EXPECT_NE(out[i], out[j]);
  }
}

}  // namespace
