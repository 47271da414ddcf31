// The least-squares step of LMS and LTS: the SWEEP against its algebra,
// and the standardised fit with its covariance matrix back in the units
// of the data, and the correlation tables' values, against R (the values
// come from tests/robust/make_ls_reference.R).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/hkmatops.h"
#include "host_fixture.h"
#include "nlp/support/zprob.h"
#include "robust/robcalls.h"
#include "robust/robstate.h"
#include "robust/regression/robsweep.h"
#include "tests/robust/ls_reference.h"

namespace {

using RobustSweep = HostStep;

double& at(std::vector<double>& a, int i, int j) {
  return i >= j ? a[static_cast<size_t>(i * (i + 1) / 2 + j)] : a[static_cast<size_t>(j * (j + 1) / 2 + i)];
}

// The packed cross-product matrix of the rows of x (n x p).
std::vector<double> crossProduct(const std::vector<double>& x, int n, int p) {
  std::vector<double> a(static_cast<size_t>(p * (p + 1) / 2), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j)
      for (int k = 0; k <= j; ++k) at(a, j, k) += x[static_cast<size_t>(i * p + j)] * x[static_cast<size_t>(i * p + k)];
  return a;
}

// The full product of two packed symmetric matrices.
std::vector<double> product(std::vector<double> a, std::vector<double> b, int n) {
  std::vector<double> c(static_cast<size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) c[static_cast<size_t>(i * n + j)] += at(a, i, k) * at(b, k, j);
  return c;
}

TEST_F(RobustSweep, FullRankGivesTheInverseAndReverseStepsUndoIt) {
  // Identity: three pivots, every status '1', the matrix unchanged.
  std::vector<double> id = {1, 0, 1, 0, 0, 1};
  char status[4] = "xxx";
  double scale[3], work[6];
  EXPECT_EQ(zsweep(id.data(), 0, 2, 3, status, scale, work, 1e-8, nullptr, "zd0", nullptr, 0), 3);
  EXPECT_STREQ(status, "111");
  EXPECT_EQ(id, (std::vector<double>{1, 0, 1, 0, 0, 1}));

  // A positive definite matrix: A G = I, the log-determinant, and each
  // step taken a second time gives the matrix back.
  const std::vector<double> a = {4, 2, 5, -1, 1, 3};
  std::vector<double> g = a;
  double logDet = 0;
  EXPECT_EQ(zsweep(g.data(), 0, 2, 3, status, scale, work, 1e-10, &logDet, "zd0", nullptr, 0), 3);
  const std::vector<double> ag = product(a, g, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ag[static_cast<size_t>(i * 3 + j)], i == j ? 1.0 : 0.0, 1e-14);
  // det = 4 (5 * 3 - 1) - 2 (2 * 3 + 1) - 1 (2 + 5) = 35
  EXPECT_NEAR(logDet, std::log(35.0), 1e-14);
  std::vector<double> b = a;
  char st[4] = "000";
  for (int k : {1, 0, 2, 0, 1, 2}) hkMatOpsCall2(b.data(), k, 3, st, work, 0);
  EXPECT_STREQ(st, "000");
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], 1e-13);
}

TEST_F(RobustSweep, DependentColumnsAreLeftUnsweptAndZeroed) {
  // Column 3 is the sum of columns 1 and 2: rank 2, a generalised inverse
  // G with A G A = A, and index 2 zeroed by "z".
  const int n = 5;
  std::vector<double> x;
  for (int i = 0; i < n; ++i) {
    const double u = i + 1, v = (i * 7) % 5 - 1.5;
    x.insert(x.end(), {u, v, u + v});
  }
  std::vector<double> a = crossProduct(x, n, 3);
  std::vector<double> g = a;
  char status[4] = "???";
  double scale[3], work[6];
  EXPECT_EQ(zsweep(g.data(), 0, 2, 3, status, scale, work, 1e-10, nullptr, "zd0", nullptr, 0), 2);
  const int left = status[0] == '0' ? 0 : status[1] == '0' ? 1 : 2;
  EXPECT_EQ(std::count(status, status + 3, '1'), 2);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(at(g, left, j), 0.0);
  const std::vector<double> ag = product(a, g, 3);
  std::vector<double> aga(9, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) aga[static_cast<size_t>(i * 3 + j)] += ag[static_cast<size_t>(i * 3 + k)] * at(a, k, j);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(aga[static_cast<size_t>(i * 3 + j)], at(a, i, j), 1e-9 * at(a, 0, 0));
}

TEST_F(RobustSweep, PivotSearchRules) {
  // Candidates 5.0 and 5.000000005 without a scale vector: the later one is
  // not larger by more than the margin, so index 0 is swept; the two are
  // nearly collinear, so index 1 is then left.
  const double c = std::sqrt(5 * 5.000000005) * (1 - 1e-12);
  std::vector<double> a = {5, c, 5.000000005};
  char status[3] = "00";
  double work[4];
  EXPECT_EQ(zsweep(a.data(), 0, 1, 2, status, nullptr, work, 1e-8, nullptr, "", nullptr, 0), 1);
  EXPECT_STREQ(status, "10");
  // Larger by more than the margin: index 1 first.
  a = {5, std::sqrt(5 * 5.00000002) * (1 - 1e-12), 5.00000002};
  std::strcpy(status, "00");
  EXPECT_EQ(zsweep(a.data(), 0, 1, 2, status, nullptr, work, 1e-8, nullptr, "", nullptr, 0), 1);
  EXPECT_STREQ(status, "01");
  // A negative tolerance takes magnitudes: a negative diagonal is a pivot;
  // with "f" a diagonal of size 1e-17 never is; the range first..last holds.
  std::vector<double> d = {-2, 0, 1e-17, 0, 0, 3};
  char st[4] = "000";
  double scale[3], w6[6];
  EXPECT_EQ(zsweep(d.data(), 0, 2, 3, st, scale, w6, -1e-8, nullptr, "df", nullptr, 0), 2);
  EXPECT_STREQ(st, "101");
  EXPECT_DOUBLE_EQ(d[0], -0.5);
  std::vector<double> e = {2, 0, 4, 0, 0, 8};
  std::strcpy(st, "000");
  EXPECT_EQ(zsweep(e.data(), 1, 2, 3, st, nullptr, w6, 1e-8, nullptr, "z", nullptr, 0), 2);
  EXPECT_STREQ(st, "011");
  EXPECT_EQ(e[0], 2.0);  // index 0 lies outside the range: neither swept nor zeroed
}

// A record over the given data with its areas, standardised.
struct LsRecord {
  SubsetSearchState s{};
  std::vector<double> x, y, loc, scale, w, res, work, square, packed, ls, se, trial;
  std::vector<int32_t> iwork;
  std::vector<RobLabel> labels;
  LsRecord(const double* xr, int k, const double* yr, int n, int covLevel, int corr) {
    const int p = k + 1;
    std::memset(&s, 0, sizeof s);
    for (int i = 0; i < n; ++i) {
      x.insert(x.end(), xr + i * k, xr + (i + 1) * k);
      x.push_back(1.0);
    }
    y.assign(yr, yr + n);
    loc.assign(p, 0);
    scale.assign(p, 0);
    w.assign(n, 1);
    res.assign(n, 0);
    work.assign(2 * n, 0);
    square.assign((p + 1) * (p + 2) / 2, 0);
    packed.assign((p + 1) * (p + 2) / 2, 0);
    ls.assign(p, 0);
    se.assign(p, 0);
    trial.assign(p, 0);
    iwork.assign(2 * n + p, 0);
    labels.assign(p + 1, RobLabel{1, {'V'}});
    s.n = n;
    s.p = p;
    s.xStride = p;
    s.yStride = 1;
    s.packedSize = p * (p + 1) / 2;
    s.covLevel = covLevel;
    s.corrOption = corr;
    s.tolerance = 1e-10;
    s.zeroTol = 2.2250738585072014e-300;
    s.madConst = 1 / znormquant(0.75);
    s.meanDevConst = 1 / std::sqrt(2 / M_PI);
    s.x = x.data();
    s.y = y.data();
    s.colLocations = loc.data();
    s.colScales = scale.data();
    s.weights = w.data();
    s.residuals = res.data();
    s.work = work.data();
    s.squareWork = square.data();
    s.packedWork = packed.data();
    s.lsCoef = ls.data();
    s.stdErrors = se.data();
    s.trialCoef = trial.data();
    s.intWork = iwork.data();
    s.labels = labels.data();
    EXPECT_EQ(zrobstdize(&s), 0);
  }
  void fit() {
    EXPECT_EQ(zrobwls(&s), 0);
    zrobunstd(&s, 0);
    zrobcovunstd(&s);
  }
};

TEST_F(RobustSweep, CovarianceBackInDataUnitsMatchesLm) {
  LsRecord r(lsref::kStackX, 3, lsref::kStackY, 21, 2, 0);
  r.fit();
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(r.packed[k], lsref::kStackLsVcov[k], 1e-9 * std::fabs(lsref::kStackLsVcov[k]));
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(r.se[j] * r.se[j], lsref::kStackLsVcov[(j + 1) * (j + 2) / 2 - 1], 1e-9);

  LsRecord wls(lsref::kStackX, 3, lsref::kStackY, 21, 2, 0);
  std::copy(std::begin(lsref::kStackWeightsLts), std::end(lsref::kStackWeightsLts), wls.w.begin());
  wls.fit();
  for (int k = 0; k < 10; ++k)
    EXPECT_NEAR(wls.packed[k], lsref::kStackWlsLtsVcov[k], 1e-9 * std::fabs(lsref::kStackWlsLtsVcov[k]));
}

TEST_F(RobustSweep, PearsonAndMidRankSpearmanMatchR) {
  std::vector<double> xz;
  for (int i = 0; i < 12; ++i) xz.insert(xz.end(), {lsref::kTieX[i], lsref::kTieZ[i]});
  LsRecord r(xz.data(), 2, lsref::kTieY, 12, 0, 3);
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(r.packed[k], lsref::kTiePearson[k], 1e-14) << k;
    EXPECT_NEAR(r.square[k], lsref::kTieSpearman[k], 1e-14) << k;
  }
}

}  // namespace
