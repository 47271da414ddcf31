// The packed symmetric indefinite factorization against LAPACK: pivots and
// factor against dsptrf, solutions against dsptrs, inertia against the
// signs of the eigenvalues, the determinant against their product; the
// restricted solve and the edge cases of small and singular matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nlp/support/zsymind.h"
#include "nlp_dense.h"

using namespace nlpdense;

namespace {

struct Factored {
  std::vector<double> a;
  std::vector<int32_t> ipiv;
  double det[5];
  int32_t count;
};

Factored factor(std::vector<double> a, int n, double tol) {
  Factored f{std::move(a), std::vector<int32_t>(n > 0 ? n : 1, -77), {}, 0};
  f.count = zsymindfact(n, tol, f.det, f.a.data(), f.ipiv.data());
  return f;
}

// Eigenvalues of a packed matrix.
std::vector<double> eigenvalues(const std::vector<double>& p, int n) {
  Mat a = unpack(p, n);
  std::vector<double> w(n);
  int lwork = 8 * n + 8, info = 0;
  std::vector<double> work(lwork);
  dsyev_("N", "U", &n, a.v.data(), &n, w.data(), work.data(), &lwork, &info);
  return w;
}

// Random symmetric matrices of given inertia: Q diag(eig) Q'.
std::vector<double> withSpectrum(std::mt19937_64& rng, const std::vector<double>& eig) {
  const int n = static_cast<int>(eig.size());
  const Mat q = randomOrthonormal(rng, n);
  Mat d(n, n);
  for (int i = 0; i < n; ++i) d(i, i) = eig[i];
  return pack(mul(mul(q, d), transpose(q)));
}

TEST(NlpSymInd, FactorsLikeTheLibrary) {
  std::mt19937_64 rng(21);
  int compared = 0, blocks = 0, exchanges = 0;
  for (int n : {2, 3, 5, 8, 20, 60}) {
    for (int trial = 0; trial < 6; ++trial) {
      // Zero diagonals force 2 x 2 blocks and interchanges.
      std::vector<double> a = randomPacked(rng, n);
      if (trial % 2 == 1) {
        for (int i = 0; i < n; ++i) a[tri(i) + i] = 0.0;
      }
      Factored f = factor(a, n, 0.0);
      ASSERT_EQ(f.count, 0);
      std::vector<double> lap = a;
      std::vector<int> lpiv(n);
      int info = 0;
      dsptrf_("U", &n, lap.data(), lpiv.data(), &info);
      ASSERT_EQ(info, 0);
      bool same = true;
      for (int k = 0; k < n; ++k) same = same && f.ipiv[k] == (lpiv[k] > 0 ? lpiv[k] - 1 : lpiv[k]);
      // Where both rules take the same pivots the factors agree, the
      // multipliers with opposite signs.
      if (same) {
        ++compared;
        for (int k = 0; k < n; ++k) {
          if (f.ipiv[k] < 0) ++blocks;
          if (f.ipiv[k] >= 0 && f.ipiv[k] != k) ++exchanges;
        }
        std::vector<bool> second(n + 1, false);  // second row of a 2 x 2 block
        for (int i = 0; i < n; ++i) {
          if (f.ipiv[i] < 0) second[++i] = true;
        }
        for (int k = 0; k < n; ++k) {
          for (int j = 0; j <= k; ++j) {
            const bool inBlock = j == k || (second[k] && j == k - 1);
            const double want = inBlock ? lap[tri(k) + j] : -lap[tri(k) + j];
            EXPECT_NEAR(f.a[tri(k) + j], want, 1e-10 * (1 + std::fabs(want))) << n << " " << k << " " << j;
          }
        }
      }
      // Solutions against the library's.
      const int nrhs = 3;
      std::vector<double> b = randomVec(rng, static_cast<int64_t>(n) * nrhs), x = b;
      zsymindsolve(n, nrhs, nrhs, f.a.data(), x.data(), f.ipiv.data());
      std::vector<double> bc(static_cast<size_t>(n) * nrhs);
      for (int i = 0; i < n; ++i) {
        for (int r = 0; r < nrhs; ++r) bc[static_cast<size_t>(r) * n + i] = b[static_cast<size_t>(i) * nrhs + r];
      }
      dsptrs_("U", &n, &nrhs, lap.data(), lpiv.data(), bc.data(), &n, &info);
      for (int i = 0; i < n; ++i) {
        for (int r = 0; r < nrhs; ++r) {
          const double want = bc[static_cast<size_t>(r) * n + i];
          EXPECT_NEAR(x[static_cast<size_t>(i) * nrhs + r], want, 1e-8 * (1 + std::fabs(want))) << n;
        }
      }
    }
  }
  // The cases compared cover both block kinds and interchanges.
  EXPECT_GE(compared, 20);
  EXPECT_GT(blocks, 0);
  EXPECT_GT(exchanges, 0);
}

TEST(NlpSymInd, InertiaAndDeterminantFollowTheSpectrum) {
  std::mt19937_64 rng(22);
  const std::vector<std::vector<double>> spectra = {
      {3.0, -2.0, 0.5, 7.0, -0.25},
      {-1, -2, -3, -4, -5, -6},
      {1e-3, 2e5, -4e2, 9, -1e-2, 3, 5, -8},
      {2.0},
      {-4.0, 0.5},
  };
  for (const auto& eig : spectra) {
    const int n = static_cast<int>(eig.size());
    const std::vector<double> a = withSpectrum(rng, eig);
    Factored f = factor(a, n, 1e-12);
    ASSERT_EQ(f.count, 0);
    int pos = 0, neg = 0;
    double logdet = 0, sign = 1;
    for (double e : eigenvalues(a, n)) {
      (e > 0 ? pos : neg) += 1;
      logdet += std::log10(std::fabs(e));
      sign *= e > 0 ? 1 : -1;
    }
    EXPECT_EQ(f.det[2], pos);
    EXPECT_EQ(f.det[3], neg);
    EXPECT_EQ(f.det[4], 0.0);
    EXPECT_GE(std::fabs(f.det[0]), 1.0);
    EXPECT_LT(std::fabs(f.det[0]), 10.0);
    EXPECT_EQ(f.det[0] > 0 ? 1 : -1, sign);
    EXPECT_NEAR(std::log10(std::fabs(f.det[0])) + f.det[1], logdet, 1e-9);
  }
}

TEST(NlpSymInd, SmallAndSingularCases) {
  struct Case {
    const char* what;
    int n;
    double tol;
    std::vector<double> a;
    int32_t count;
    std::vector<int32_t> ipiv;
    std::vector<double> det;
  };
  const Case cases[] = {
      {"order 0", 0, 0.0, {0.0}, 0, {-77}, {1, 0, 0, 0, 0}},
      {"order 1", 1, 0.0, {-2.5}, 0, {0}, {-2.5, 0, 0, 1, 0}},
      {"order 1 at tol", 1, 1e-8, {1e-8}, 1, {0}, {0, 0, 0, 0, 1}},
      {"leading block", 2, 0.0, {0, 1, 0}, 0, {-1, -1}, {-1, 0, 1, 1, 0}},
      // Column 2 reaches 1 at rows 0 and 1: row 0 is taken and exchanged.
      {"ties take the first", 3, 0.0, {1, 0, 0, 1, 1, 0}, 0, {0, 0, 0}, {-1, 0, 2, 1, 0}},
      {"negligible block", 2, 1e-9, {0, 1e-10, 0}, 2, {0, 1}, {0, 0, 0, 0, 2}},
      {"diagonal", 4, 0.0, {2, 0, -3, 0, 0, 0, 0, 0, 0, 5}, 1, {0, 1, 2, 3}, {0, 0, 2, 1, 1}},
      {"tol 0 keeps a tiny pivot", 2, 0.0, {1e-300, 0, 1}, 0, {0, 1}, {}},
  };
  for (const Case& c : cases) {
    Factored f = factor(c.a, c.n, c.tol);
    EXPECT_EQ(f.count, c.count) << c.what;
    EXPECT_EQ(std::vector<int32_t>(f.ipiv.begin(), f.ipiv.begin() + c.ipiv.size()), c.ipiv) << c.what;
    if (c.det.empty()) {
      EXPECT_EQ(f.det[2], c.n) << c.what;  // every pivot positive
      continue;
    }
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(f.det[i], c.det[i], 1e-12 * std::fabs(c.det[i])) << c.what << " " << i;
  }
}

TEST(NlpSymInd, RestrictedSolveOnlyPermutesWhatItCannotTrust) {
  // Positive pivots above tol: the same as the full solve.
  std::mt19937_64 rng(23);
  const std::vector<double> spd = withSpectrum(rng, {1, 2, 3, 4, 5, 6});
  Factored f = factor(spd, 6, 0.0);
  std::vector<double> b = randomVec(rng, 6), x1 = b, x2 = b;
  zsymindsolve(6, 1, 1, f.a.data(), x1.data(), f.ipiv.data());
  znlpsymindsolve2(6, 1, 1, 1e-12, f.a.data(), x2.data(), f.ipiv.data());
  EXPECT_EQ(x1, x2);

  // [[5, 1], [1, 0.1]]: row 1 exchanged with row 0, pivots -0.1 and 5;
  // only the pivot 5 eliminates and divides.
  Factored g = factor({5, 1, 0.1}, 2, 0.0);
  ASSERT_EQ(g.ipiv, (std::vector<int32_t>{0, 0}));
  std::vector<double> y = {1, 2};
  znlpsymindsolve2(2, 1, 1, 0.0, g.a.data(), y.data(), g.ipiv.data());
  EXPECT_NEAR(y[0], -0.16, 1e-15);
  EXPECT_NEAR(y[1], 1.8, 1e-15);

  // A 2 x 2 block beside a pivot of 4: the block's components pass
  // through, two right-hand sides with row stride 3.
  Factored h = factor({0, 1, 0, 0, 0, 4}, 3, 0.0);
  ASSERT_EQ(h.ipiv, (std::vector<int32_t>{-1, -1, 2}));
  std::vector<double> m = {1, 10, 0, 2, 20, 0, 8, 80, 0};
  znlpsymindsolve2(3, 2, 3, 0.0, h.a.data(), m.data(), h.ipiv.data());
  EXPECT_EQ(m, (std::vector<double>{1, 10, 0, 2, 20, 0, 2, 20, 0}));
}

}  // namespace
