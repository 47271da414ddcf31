// The column-pivoted Householder QR against LAPACK's dgeqp3 and dormqr,
// and its placement codes, rank handling and single reflection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nlp/hessian/znlpqrpivot.h"

extern "C" {
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             const int* lwork, int* info);
void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k, const double* a,
             const int* lda, const double* tau, double* c, const int* ldc, double* work, const int* lwork, int* info);
}

namespace {

using Vec = std::vector<double>;

// A random m x p row-major matrix whose column norms are well apart.
Vec randomMatrix(std::mt19937_64& rng, int m, int p) {
  std::normal_distribution<double> g;
  Vec a(static_cast<size_t>(m) * p);
  std::vector<double> scale(p);
  for (int j = 0; j < p; ++j) scale[j] = std::pow(1.7, j);
  std::shuffle(scale.begin(), scale.end(), rng);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < p; ++j) a[static_cast<size_t>(i) * p + j] = g(rng) * scale[j];
  return a;
}

// Q R rebuilt from the reflections and R that the factorization left in a
// (row-major m x p), the diagonal of R from rdiag.
Vec rebuild(const Vec& a, int m, int p, const Vec& rdiag) {
  Vec r(static_cast<size_t>(m) * p, 0.0);
  for (int i = 0; i < std::min(m, p); ++i) {
    r[static_cast<size_t>(i) * p + i] = rdiag[i];
    for (int j = i + 1; j < p; ++j) r[static_cast<size_t>(i) * p + j] = a[static_cast<size_t>(i) * p + j];
  }
  for (int l = std::min(m, p) - 1; l >= 0; --l) {
    const double ul = a[static_cast<size_t>(l) * p + l];
    if (ul == 0.0) continue;
    for (int j = 0; j < p; ++j) {
      double s = 0.0;
      for (int i = l; i < m; ++i) s += a[static_cast<size_t>(i) * p + l] * r[static_cast<size_t>(i) * p + j];
      const double t = -s / ul;
      for (int i = l; i < m; ++i) r[static_cast<size_t>(i) * p + j] += t * a[static_cast<size_t>(i) * p + l];
    }
  }
  return r;
}

double frob(const Vec& a) {
  double s = 0.0;
  for (double v : a) s += v * v;
  return std::sqrt(s);
}

TEST(NlpQrPivot, MatchesLapackPivotOrderRAndQtY) {
  std::mt19937_64 rng(17);
  const int shapes[][2] = {{1, 1}, {5, 3}, {8, 8}, {12, 5}, {30, 17}, {4, 7}};
  for (const auto& sh : shapes) {
    const int m = sh[0], p = sh[1], ny = 2;
    const Vec a0 = randomMatrix(rng, m, p);
    Vec y0 = randomMatrix(rng, m, ny);
    Vec a = a0, y = y0, rdiag(p), hvec(p);
    std::vector<int32_t> jpvt(p, 0);
    ASSERT_EQ(znlpqrpivot(m, p, ny, p, ny, jpvt.data(), 0.0, a.data(), y.data(), rdiag.data(), hvec.data()), 0);

    // LAPACK on the column-major copies.
    std::vector<double> ac(static_cast<size_t>(m) * p), yc(static_cast<size_t>(m) * ny), tau(std::min(m, p));
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < p; ++j) ac[static_cast<size_t>(j) * m + i] = a0[static_cast<size_t>(i) * p + j];
      for (int k = 0; k < ny; ++k) yc[static_cast<size_t>(k) * m + i] = y0[static_cast<size_t>(i) * ny + k];
    }
    std::vector<int> lp(p, 0);
    int info = 0, lwork = 4 * (m + p) + 64;
    std::vector<double> work(lwork);
    dgeqp3_(&m, &p, ac.data(), &m, lp.data(), tau.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    const int k = std::min(m, p);
    dormqr_("L", "T", &m, &ny, &k, ac.data(), &m, tau.data(), yc.data(), &m, work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);

    const double scale = frob(a0) + frob(y0);
    for (int j = 0; j < p; ++j) EXPECT_EQ(jpvt[j], lp[j] - 1) << m << "x" << p << " position " << j;
    for (int l = 0; l < k; ++l)
      EXPECT_NEAR(std::fabs(rdiag[l]), std::fabs(ac[static_cast<size_t>(l) * m + l]), 1e-12 * scale);
    // Row i of Q'Y goes with row i of R: where LAPACK leaves a 1 x 1 block
    // unreflected (tau 0) the two factors differ in the signs of both.
    for (int i = 0; i < m; ++i) {
      const double sign =
          i < k && (rdiag[i] < 0.0) != (ac[static_cast<size_t>(i) * m + i] < 0.0) ? -1.0 : 1.0;
      for (int c = 0; c < ny; ++c)
        EXPECT_NEAR(sign * y[static_cast<size_t>(i) * ny + c], yc[static_cast<size_t>(c) * m + i], 1e-12 * scale);
    }

    // A P = Q R from the stored reflections.
    const Vec qr = rebuild(a, m, p, rdiag);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < p; ++j)
        EXPECT_NEAR(qr[static_cast<size_t>(i) * p + j], a0[static_cast<size_t>(i) * p + jpvt[j]], 1e-12 * scale);
    for (int l = 0; l < k; ++l) EXPECT_EQ(hvec[l], -a[static_cast<size_t>(l) * p + l]);
  }
}

TEST(NlpQrPivot, PlacementCodes) {
  std::mt19937_64 rng(5);
  Vec a = randomMatrix(rng, 4, 3), rdiag(3), hvec(3);
  // Input column 2 first, input column 1 second, the free column last.
  std::vector<int32_t> jpvt = {0, 2, 1};
  ASSERT_EQ(znlpqrpivot(4, 3, 0, 3, 0, jpvt.data(), 0.0, a.data(), nullptr, rdiag.data(), hvec.data()), 0);
  EXPECT_EQ(jpvt, (std::vector<int32_t>{2, 1, 0}));
  // A column held at the back stays there whatever its norm.
  a = randomMatrix(rng, 5, 3);
  for (int i = 0; i < 5; ++i) a[static_cast<size_t>(i) * 3] *= 100.0;
  jpvt = {-3, 0, 0};
  ASSERT_EQ(znlpqrpivot(5, 3, 0, 3, 0, jpvt.data(), 0.0, a.data(), nullptr, rdiag.data(), hvec.data()), 0);
  EXPECT_EQ(jpvt[2], 0);
  // No column carries the code of position 1.
  Vec b = randomMatrix(rng, 3, 2);
  std::vector<int32_t> bad = {3, 0};
  EXPECT_EQ(znlpqrpivot(3, 2, 0, 2, 0, bad.data(), 0.0, b.data(), nullptr, rdiag.data(), hvec.data()), -1);
  EXPECT_EQ(znlpqrpivot(0, 2, 0, 2, 0, bad.data(), 0.0, b.data(), nullptr, rdiag.data(), hvec.data()), 0);
}

TEST(NlpQrPivot, RankDeficientAndZeroColumns) {
  std::mt19937_64 rng(9);
  std::normal_distribution<double> g;
  const int m = 10, p = 6, r = 3;
  Vec bm(static_cast<size_t>(m) * r), cm(static_cast<size_t>(r) * p), a(static_cast<size_t>(m) * p, 0.0);
  for (double& v : bm) v = g(rng);
  for (double& v : cm) v = g(rng);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < p; ++j)
      for (int t = 0; t < r; ++t) a[static_cast<size_t>(i) * p + j] += bm[i * r + t] * cm[t * p + j];
  const double tol = 1e-10 * frob(a);
  Vec rdiag(p), hvec(p);
  std::vector<int32_t> jpvt(p, 0);
  EXPECT_EQ(znlpqrpivot(m, p, 0, p, 0, jpvt.data(), tol, a.data(), nullptr, rdiag.data(), hvec.data()), p - r);
  for (int l = 0; l < r; ++l) EXPECT_GT(std::fabs(rdiag[l]), tol);
  for (int l = r; l < p; ++l) EXPECT_EQ(rdiag[l], 0.0);

  // A zero column among larger ones: with pivoting it ends behind them,
  // without it is counted where it stands and gets no reflection.
  Vec z = randomMatrix(rng, 5, 4);
  for (int i = 0; i < 5; ++i) z[static_cast<size_t>(i) * 4 + 1] = 0.0;
  Vec z2 = z;
  jpvt.assign(4, 0);
  EXPECT_EQ(znlpqrpivot(5, 4, 0, 4, 0, jpvt.data(), 1e-12, z.data(), nullptr, rdiag.data(), hvec.data()), 1);
  EXPECT_EQ(jpvt[3], 1);
  EXPECT_EQ(rdiag[3], 0.0);
  EXPECT_EQ(znlpqrpivot(5, 4, 0, 4, 0, nullptr, 1e-12, z2.data(), nullptr, rdiag.data(), hvec.data()), 1);
  EXPECT_EQ(z2[1 * 4 + 1], 0.0);
  EXPECT_EQ(rdiag[1], 0.0);
  EXPECT_NE(rdiag[0], 0.0);
  EXPECT_NE(rdiag[2], 0.0);

  // A free zero column held between two fixed ones is moved behind the
  // free columns only.
  Vec w = randomMatrix(rng, 6, 4);
  for (int i = 0; i < 6; ++i) w[static_cast<size_t>(i) * 4 + 2] = 0.0;
  jpvt = {1, 0, 0, 0};
  EXPECT_EQ(znlpqrpivot(6, 4, 0, 4, 0, jpvt.data(), 1e-12, w.data(), nullptr, rdiag.data(), hvec.data()), 1);
  EXPECT_EQ(jpvt[0], 0);
  EXPECT_EQ(jpvt[3], 2);
}

TEST(NlpQrPivot, OneColumnIsOneReflection) {
  Vec a = {3, 0, 4, 12}, y = a, rdiag(1), hvec(1);
  std::vector<int32_t> jpvt = {1};
  ASSERT_EQ(znlpqrpivot(4, 1, 1, 1, 1, jpvt.data(), 0.0, a.data(), y.data(), rdiag.data(), hvec.data()), 0);
  EXPECT_DOUBLE_EQ(rdiag[0], -13.0);
  EXPECT_DOUBLE_EQ(y[0], -13.0);
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(y[i], 0.0, 1e-14);
  EXPECT_DOUBLE_EQ(hvec[0], -a[0]);
  // The reflection maps any vector the same way as LAPACK's would.
  Vec b = {-1, 2, 0, 2}, v = {1, 1, 1, 1};
  ASSERT_EQ(znlpqrpivot(4, 1, 1, 1, 1, nullptr, 0.0, b.data(), v.data(), rdiag.data(), hvec.data()), 0);
  EXPECT_DOUBLE_EQ(rdiag[0], 3.0);
  EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3], 4.0, 1e-14);
}

}  // namespace
