// The kernels of the MVE estimator: tridiagonal eigenvalues against exact
// values and LAPACK, row updates and downdates of a packed triangular
// factor against the Cholesky factor of R'R +- x x', and the linear-
// dependency check with its report.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "robust/covariance/robmve.h"
#include "robust/robout.h"

extern "C" void dstev_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
                       int* info);

namespace {

inline int up(int i, int j) { return j * (j + 1) / 2 + i; }  // (i, j), i <= j
inline int lo(int i, int j) { return i * (i + 1) / 2 + j; }  // (i, j), j <= i

TEST(RobustMveKernels, TridiagonalEigenvaluesDescendWithTheirBlocks) {
  // diag(1, 3, 2) with a zero subdiagonal: three blocks.
  double dee[9] = {1, 3, 2, 0, 0, 0, 0, 0, 0};
  double w[3], rv[3];
  int32_t ind[3];
  ASSERT_EQ(zrobtrieigval(3, dee, w, ind, rv), 0);
  EXPECT_EQ(w[0], 3);
  EXPECT_EQ(w[1], 2);
  EXPECT_EQ(w[2], 1);
  EXPECT_EQ(ind[0], 2);
  EXPECT_EQ(ind[1], 3);
  EXPECT_EQ(ind[2], 1);

  std::mt19937 gen(53);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int n : {1, 2, 5, 12, 30}) {
    std::vector<double> d(n), e(n), dd(3 * n), ww(n), rr(n), le(n > 1 ? n - 1 : 1);
    std::vector<int32_t> ii(n);
    for (int i = 0; i < n; ++i) {
      d[i] = u(gen);
      e[i] = i == 0 ? 0 : u(gen);
      // A split inside the larger ones.
      if (n == 12 && i == 6) e[i] = 0;
    }
    for (int i = 0; i < n; ++i) {
      dd[i] = d[i];
      dd[n + i] = e[i];
      dd[2 * n + i] = e[i] * e[i];
      if (i > 0) le[i - 1] = e[i];
    }
    ASSERT_EQ(zrobtrieigval(n, dd.data(), ww.data(), ii.data(), rr.data()), 0) << n;
    int info = 0, one = 1;
    double z = 0, work = 0;
    dstev_("N", &n, d.data(), le.data(), &z, &one, &work, &info);
    ASSERT_EQ(info, 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(ww[i], d[n - 1 - i], 1e-12) << n << " " << i;
    if (n == 12) {
      for (int i = 0; i < n; ++i) EXPECT_TRUE(ii[i] == 1 || ii[i] == 2);
    }
  }
}

// The upper factor of A (packed by columns) by Cholesky.
std::vector<double> cholesky(int n, const std::vector<double>& a) {
  std::vector<double> r(n * (n + 1) / 2, 0.0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i <= j; ++i) {
      double s = a[i * n + j];
      for (int k = 0; k < i; ++k) s -= r[up(k, i)] * r[up(k, j)];
      r[up(i, j)] = i == j ? std::sqrt(s) : s / r[up(i, i)];
    }
  }
  return r;
}

TEST(RobustMveKernels, RowUpdatesMatchTheCholeskyFactor) {
  const int n = 4;
  std::mt19937 gen(54);
  std::normal_distribution<double> g;
  std::vector<double> rows(7 * n);
  for (double& v : rows) v = g(gen);
  std::vector<double> ata(n * n, 0.0);
  std::vector<double> r(n * (n + 1) / 2, 0.0), c(n), s(n);
  for (int k = 0; k < 6; ++k) {
    zrobcholrowadd(n, 1, r.data(), &rows[k * n], c.data(), s.data());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) ata[i * n + j] += rows[k * n + i] * rows[k * n + j];
  }
  std::vector<double> want = cholesky(n, ata);
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(r[k], want[k], 1e-12);

  // Removing row 2 gives the factor of the other five.
  const double* x = &rows[2 * n];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) ata[i * n + j] -= x[i] * x[j];
  ASSERT_EQ(zrobcholrowdel(n, 1, 1e-8, r.data(), x, c.data(), s.data()), 0);
  want = cholesky(n, ata);
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(r[k], want[k], 1e-12);

  // A strided row and the results that refuse a downdate.
  std::vector<double> strided(2 * n);
  for (int i = 0; i < n; ++i) strided[2 * i] = rows[6 * n + i];
  std::vector<double> r2 = r;
  zrobcholrowadd(n, 2, r2.data(), strided.data(), c.data(), s.data());
  for (int i = 0; i < n; ++i) EXPECT_GE(r2[up(i, i)], 0.0);
  std::vector<double> r3 = r2;
  ASSERT_EQ(zrobcholrowdel(n, 2, 1e-8, r3.data(), strided.data(), c.data(), s.data()), 0);
  for (size_t k = 0; k < r.size(); ++k) EXPECT_NEAR(r3[k], r[k], 1e-11);

  std::vector<double> zero00 = r;
  zero00[0] = 0;
  EXPECT_EQ(zrobcholrowdel(n, 1, 1e-8, zero00.data(), x, c.data(), s.data()), -1);
  std::vector<double> zero22 = r;
  zero22[up(2, 2)] = -1;
  EXPECT_EQ(zrobcholrowdel(n, 1, 1e-8, zero22.data(), x, c.data(), s.data()), -2);
  // A row larger than the factor holds.
  std::vector<double> big(n);
  for (int i = 0; i < n; ++i) big[i] = 100 * x[i];
  std::vector<double> r4 = r;
  EXPECT_EQ(zrobcholrowdel(n, 1, 1e-8, r4.data(), big.data(), c.data(), s.data()), -3);
  // The only row of a one-row factor: nothing remains.
  double one[1] = {0}, cc[1], ss[1];
  const double v[1] = {3};
  zrobcholrowadd(1, 1, one, v, cc, ss);
  EXPECT_EQ(one[0], 3);
  EXPECT_EQ(zrobcholrowdel(1, 1, 1e-8, one, v, cc, ss), -4);
}

class RobustLinDep : public HostStep {};

TEST_F(RobustLinDep, FlagsClearsAndReportsDependencies) {
  double work[16], d[4], t[4];
  char flags[4];
  // p = 0 touches nothing.
  flags[0] = 'x';
  EXPECT_EQ(zroblindep(0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, work, d, t, flags, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(flags[0], 'x');
  // Two identical variables: the first is taken, the second cleared.
  double same[3] = {1, 1, 1};
  EXPECT_EQ(zroblindep(0, 0, 2, 1e-12, 1e-8, 1e-8, nullptr, nullptr, same, work, d, t, flags, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(flags[0], '1');
  EXPECT_EQ(flags[1], '0');
  EXPECT_EQ(same[1], 0);
  EXPECT_EQ(same[2], 0);
  EXPECT_EQ(same[0], 1);
  // A zero matrix: message 205, both dependent, all zero.
  double zero[3] = {0, 0, 0};
  EXPECT_EQ(zroblindep(0, 0, 2, 1e-12, 1e-8, 1e-8, nullptr, nullptr, zero, work, d, t, flags, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(flags, 2), "00");
  EXPECT_NE(log().find("549-205"), std::string::npos);
  // Mode 2: a diagonal vector.
  double diag[3] = {4, 0, 2};
  EXPECT_EQ(zroblindep(0, 2, 3, 0, 0, 0, nullptr, nullptr, diag, work, d, t, flags, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(flags, 3), "101");
  EXPECT_EQ(diag[0], 0.25);
  EXPECT_EQ(diag[1], 0);
  EXPECT_EQ(diag[2], 0.5);
  // The smallest scale exactly at the floor: unscaled tolerances.
  const double floorScale = 1.491668147e-153;
  double tiny[3] = {1, 0, floorScale * floorScale};
  zroblindep(0, 0, 2, 1e-12, 1e-8, 1e-8, nullptr, nullptr, tiny, work, d, t, flags, nullptr, nullptr, nullptr);
  EXPECT_EQ(d[1], floorScale);
  EXPECT_EQ(t[0], 1e-8);  // max(absTol, relTol a_max, floorTol d^2)
}

TEST_F(RobustLinDep, ReportNamesTheDependencyWithItsCoefficients) {
  // Gamma = 2 Alpha - Beta: the cross-products are singular.
  const double rows[5][3] = {{1, 0, 2}, {2, 1, 3}, {0, 3, -3}, {3, 1, 5}, {-1, 5, -7}};
  double a[6] = {0};
  for (const auto& r : rows)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) a[lo(i, j)] += r[i] * r[j];
  const double constants[3] = {0, 0, 0};
  RobLabel labels[3];
  const char* names[3] = {"Alpha", "Beta", "Gamma"};
  for (int i = 0; i < 3; ++i) {
    std::memset(labels[i].text, ' ', 32);
    std::memcpy(labels[i].text, names[i], std::strlen(names[i]));
    labels[i].length = static_cast<uint16_t>(std::strlen(names[i]));
  }
  void* manager = nullptr;
  ASSERT_EQ(zrobmanageropen(&manager), 0);
  double work[16], d[3], t[3];
  char flags[3];
  void* table = nullptr;
  void* instance = nullptr;
  EXPECT_EQ(zroblindep(1, 0, 3, 1e-12, 1e-8, 1e-8, labels, constants, a, work, d, t, flags, manager, &table, &instance), 1);
  zrobmanagerend(&manager);
  EXPECT_EQ(std::string(flags, 3), "110");
  const std::string o = out();
  EXPECT_NE(o.find("Linear Dependencies"), std::string::npos) << o;
  EXPECT_NE(o.find("Gamma"), std::string::npos) << o;
  EXPECT_NE(o.find("Alpha"), std::string::npos) << o;
  EXPECT_NE(o.find("Beta"), std::string::npos) << o;
  // Gamma = 0 + 2 Alpha - 1 Beta.
  EXPECT_NE(o.find(" + "), std::string::npos) << o;
  EXPECT_NE(o.find(" - "), std::string::npos) << o;
}

}  // namespace
