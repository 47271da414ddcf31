// Multipliers of the active set on factorizations built by LAPACK's QR
// (A_F Q = [0 | T]): first-order multipliers against gradients made from
// known multipliers and at the solutions of two test problems, the second-
// order estimates against a dense reduced Newton step, the Lagrangian, the
// release candidates and the release direction test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "nlp/constraints/znlpactive.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp_actstate.h"

using namespace nlpdense;

namespace {

constexpr double kBig = ConState::kBig;

TEST(NlpActive, MultipliersRecoverTheOnesAGradientWasMadeFrom) {
  // n = 6; bounds: variable 1 at its lower, 4 at its upper, 2 fixed; three
  // active rows, one nonlinear (its gradient row given).
  ActState a(6);
  a.bounds({0, 0, 1, -kBig, -kBig, -kBig}, {kBig, kBig, 1, kBig, 3, kBig});
  a.rows({{1, 1, 1, 0, 0, 0}, {0, 1, 0, 2, -1, 1}, {1, 0, 0, 0, 1, 1}}, {0, 0, 0}, 1);
  a.nonlinear({0.0}, 0);
  a.nlcJacobian = {0, -1, 0, 1, 3, 0.5};
  a.flags = {0, 1, 2, 0, -1, 0};
  a.varIdx = {0, 3, 5, 1, 2, 4};
  a.s.activeCount2 = 3;
  a.list = {0, 3, 2};  // rows 0 and 2, nonlinear constraint 0 (index 3)
  a.list.resize(16, -1);
  a.plug();
  a.factor(3);
  const std::vector<double> u0 = {1.5, -2.0, 0.25};
  const std::vector<double> lam0 = {0.75, -1.25, 2.0};  // at positions 3, 4, 5: variables 1, 2, 4
  // g = sum u_k a_k + sum lam_v sign_v e_v.
  std::vector<double> g(6, 0.0), row(6);
  for (int j = 0; j < 3; ++j) {
    a.s.cbConRow(&a.s, a.list[j], row.data());
    for (int i = 0; i < 6; ++i) g[i] += u0[j] * row[i];
  }
  const int vars[] = {1, 2, 4};
  for (int k = 0; k < 3; ++k) g[vars[k]] += lam0[k] * (a.flags[vars[k]] < 0 ? -1.0 : 1.0);
  std::vector<double> out(6, 0.0);
  znlpactmult(&a.s, 0, g.data(), out.data());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], lam0[k], 1e-13) << k;
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[3 + j], u0[j], 1e-13) << j;
  // The same gradient in activeIdx order.
  std::vector<double> gp(6);
  for (int p = 0; p < 6; ++p) gp[p] = g[a.varIdx[p]];
  std::vector<double> out2(6, 0.0);
  znlpactmult(&a.s, 1, gp.data(), out2.data());
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(out2[k], out[k], 1e-14);
}

TEST(NlpActive, MultipliersAtTestProblemSolutions) {
  // A problem whose solution (4/3, 7/9, 4/9) has its one row active:
  // f = 9 - 8x1 - 6x2 - 4x3 + 2x1^2 + 2x2^2 + x3^2 + 2x1x2 + 2x1x3,
  // -x1 - x2 - 2x3 >= -3, x >= 0; multiplier 2/9.
  {
    ActState a(3);
    a.bounds({0, 0, 0}, {kBig, kBig, kBig});
    a.rows({{-1, -1, -2}}, {-3}, 0);
    a.list[0] = 0;
    const double x1 = 4.0 / 3, x2 = 7.0 / 9, x3 = 4.0 / 9;
    a.grad = {-8 + 4 * x1 + 2 * x2 + 2 * x3, -6 + 4 * x2 + 2 * x1, -4 + 2 * x3 + 2 * x1};
    a.plug();
    a.factor(1);
    std::vector<double> out(1);
    znlpactmult(&a.s, 0, a.grad.data(), out.data());
    EXPECT_NEAR(out[0], 2.0 / 9, 1e-15);
  }
  // The other at (2, 0): f = 0.01x1^2 + x2^2 - 100 with 2 <= x1 <= 50,
  // -50 <= x2 <= 50 and 10x1 - x2 >= 10 inactive: the bound's multiplier
  // is the gradient 0.04; negated for a variable held at its upper bound.
  {
    ActState a(2);
    a.bounds({2, -50}, {50, 50});
    a.rows({{10, -1}}, {10}, 0);
    a.flags = {1, 0};
    a.varIdx = {1, 0};
    a.s.activeCount2 = 1;
    a.grad = {0.04, 0};
    a.plug();
    std::vector<double> out(1);
    znlpactmult(&a.s, 0, a.grad.data(), out.data());
    EXPECT_NEAR(out[0], 0.04, 1e-17);
    a.flags = {-1, 0};
    znlpactmult(&a.s, 0, a.grad.data(), out.data());
    EXPECT_NEAR(out[0], -0.04, 1e-17);
    a.flags = {2, 0};
    znlpactmult(&a.s, 0, a.grad.data(), out.data());
    EXPECT_NEAR(out[0], 0.04, 1e-17);
  }
  // HS118 at (8, 49, 3, 1, 56, 0, 1, 63, 6, 3, 70, 12, 5, 77, 18): the lower
  // bounds of variables 0, 2 and 5 and twelve rows are active, as many as
  // the free variables. The multipliers are those of a least-squares solve
  // of g = sum u_i a_i (tests/nlp/ref_kkt_multipliers.py, which also gives
  // 0.04 and 2/9 above).
  {
    const int n = 15;
    ActState a(n);
    std::vector<double> lo = {8, 43, 3}, up = {21, 57, 16};
    lo.resize(n, 0.0);
    for (int k = 0; k < 4; ++k) up.insert(up.end(), {90, 120, 60});
    a.bounds(lo, up);
    std::vector<std::vector<double>> rows;
    std::vector<double> rhs;
    const double hi[] = {13, 14, 13};
    for (int k = 1; k <= 4; ++k) {
      for (int m = 0; m < 3; ++m) {
        std::vector<double> r(n, 0.0);
        r[3 * k + m] = 1;
        r[3 * k - 3 + m] = -1;
        rows.push_back(r);  // x[3k+m] - x[3k-3+m] >= -7
        rhs.push_back(-7);
        for (double& v : r) v = -v;
        rows.push_back(r);  // and <= hi - 7
        rhs.push_back(7 - hi[m]);
      }
    }
    for (int k = 0; k < 5; ++k) {
      std::vector<double> r(n, 0.0);
      r[3 * k] = r[3 * k + 1] = r[3 * k + 2] = 1;
      rows.push_back(r);
      rhs.push_back(std::vector<double>{60, 50, 70, 85, 100}[k]);
    }
    a.rows(rows, rhs, 0);
    a.x = {8, 49, 3, 1, 56, 0, 1, 63, 6, 3, 70, 12, 5, 77, 18};
    a.grad.assign(n, 0.0);
    for (int k = 0; k < 5; ++k) {
      a.grad[3 * k] = 2.3 + 0.0002 * a.x[3 * k];
      a.grad[3 * k + 1] = 1.7 + 0.0002 * a.x[3 * k + 1];
      a.grad[3 * k + 2] = 2.2 + 0.0003 * a.x[3 * k + 2];
    }
    a.flags.assign(n, 0);
    a.flags[0] = a.flags[2] = a.flags[5] = 1;
    a.varIdx = {1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 2, 5};
    a.s.activeCount2 = 3;
    a.list = {0, 3, 9, 11, 15, 17, 21, 23, 24, 26, 27, 28};
    a.list.resize(40, -1);
    a.plug();
    a.factor(12);
    const double ref[] = {2.940599999999995,   0.53969999999999141, 1.9089999999999951,  2.300199999999998,
                          0.048599999999997284, 1.7597999999999971,  0.29100000000000042, 1.1721999999999977,
                          0.19259999999999855, 0.58559999999999901, 0.09560000000000124, 1.6612000000000047,
                          2.3002000000000002,  2.3005999999999975,  2.3009999999999993};
    std::vector<double> out(n, 0.0);
    znlpactmult(&a.s, 0, a.grad.data(), out.data());
    for (int k = 0; k < n; ++k) EXPECT_NEAR(out[k], ref[k], 1e-13) << k;
  }
}

TEST(NlpActive, SecondOrderEstimatesFollowTheReducedNewtonStep) {
  std::mt19937_64 rng(41);
  const int n = 5;
  ActState a(n);
  a.rows({{1, 2, 0, -1, 1}, {0, 1, 1, 1, 0}}, {0, 0}, 0);
  a.list[0] = 0;
  a.list[1] = 1;
  a.s.technique = TECH_NEWRAP;
  a.s.par1 = 1e-8;
  // A positive definite Hessian and a random gradient.
  const Mat q = randomOrthonormal(rng, n);
  Mat d(n, n);
  for (int i = 0; i < n; ++i) d(i, i) = 1.0 + i;
  const Mat h = mul(mul(q, d), transpose(q));
  a.hess = pack(h);
  a.grad = randomVec(rng, n);
  a.plug();
  a.factor(2);
  ASSERT_EQ(znlpmultsec(&a.s), 0);
  // Dense: Z = first 3 columns of Q; d = (Z'HZ)^-1 Z'g; r = g - H Z d.
  const int nNull = 3;
  Mat z(n, nNull);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < nNull; ++k) z(i, k) = a.actQ[static_cast<size_t>(i) * n + k];
  }
  const Mat zhz = mul(mul(transpose(z), h), z);
  std::vector<double> zg(nNull, 0.0);
  for (int k = 0; k < nNull; ++k) {
    for (int i = 0; i < n; ++i) zg[k] += z(i, k) * a.grad[i];
  }
  std::vector<double> m = zhz.v;
  std::vector<int> piv(nNull);
  int three = nNull, one = 1, info = 0;
  dgesv_(&three, &one, m.data(), &three, piv.data(), zg.data(), &three, &info);
  std::vector<double> p(n, 0.0), r = a.grad;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < nNull; ++k) p[i] += z(i, k) * zg[k];
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) r[i] -= h(i, j) * p[j];
  }
  // r lies in the span of the rows: r = A'u.
  std::vector<double> want(2);
  znlpactmult(&a.s, 0, r.data(), want.data());
  EXPECT_NEAR(a.multSec[0], want[0], 1e-12);
  EXPECT_NEAR(a.multSec[1], want[1], 1e-12);
  double resid = 0;
  for (int i = 0; i < n; ++i) {
    double s = r[i];
    s -= want[0] * (std::vector<double>{1, 2, 0, -1, 1})[i] + want[1] * (std::vector<double>{0, 1, 1, 1, 0})[i];
    resid = std::fmax(resid, std::fabs(s));
  }
  EXPECT_LT(resid, 1e-12);

  // A reduced Hessian the factorization rejects: missing values and 3.
  a.hess.assign(a.hess.size(), 0.0);
  a.plug();
  a.factor(2);
  EXPECT_EQ(znlpmultsec(&a.s), 3);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(std::isnan(a.multSec[i]));
}

TEST(NlpActive, LagrangianAndItsGradient) {
  // f = 5 at x = (1, 2); active: x0 at its lower bound 0.5 (multiplier 2),
  // row x0 + x1 >= 1 (3), nonlinear c = x0 x1 - 1 (4) with gradient (2, 1).
  ActState a(2);
  a.bounds({0.5, -kBig}, {kBig, kBig});
  a.rows({{1, 1}}, {1}, 0);
  a.nonlinear({1.0}, 0);
  a.nlcJacobian = {2, 1};
  a.x = {1, 2};
  a.flags = {1, 0};
  a.varIdx = {1, 0};
  a.s.activeCount2 = 1;
  a.s.activeCount1 = 2;
  a.list = {0, 1};
  a.list.resize(8);
  a.grad = {10, 20};
  a.s.f = 5;
  a.plug();
  a.mult = {2, 3, 4};
  a.plug();
  znlplagfun(&a.s, 1);
  EXPECT_EQ(a.s.lagVal, 5 - 2 * 0.5 - 3 * 2.0 - 4 * 1.0);
  EXPECT_EQ(a.lagGrad, (std::vector<double>{10 - 2 - 3 - 8, 20 - 3 - 4}));
  EXPECT_EQ(a.s.lagGradMax, 13.0);
}

TEST(NlpActive, ReleaseCandidatesSortedByMultiplier) {
  // Bounds: variables 3 (flag 1), 4 (flag 2), 5 (flag -1) held; rows 0 an
  // equality, 1 and 2 inequalities active; nonlinear equality index 3.
  ActState a(6);
  a.bounds(std::vector<double>(6, 0.0), std::vector<double>(6, 1.0));
  a.rows({{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}}, {0, 0, 0}, 1);
  a.nonlinear({0.0}, 1);
  a.flags = {0, 0, 0, 1, 2, -1};
  a.s.activeCount2 = 3;
  a.s.activeCount1 = 4;
  a.list = {0, 1, 2, 3};
  a.list.resize(12);
  a.plug();
  // bounds 3, 4, 5: -1, -9 (fixed), -3; rows 0, 1, 2, nlc: -7 (equality),
  // -2, 0.5, -8 (equality)
  a.mult = {-1, -9, -3, -7, -2, 0.5, -8};
  a.plug();
  EXPECT_EQ(znlpdropcand(&a.s, 0, 1e-3), 3);
  EXPECT_EQ(std::vector<double>(a.mult.begin(), a.mult.begin() + 3), (std::vector<double>{-3, -2, -1}));
  EXPECT_EQ(std::vector<int32_t>(a.s.conIdx2, a.s.conIdx2 + 3), (std::vector<int32_t>{5, 6 + 1, 3}));
  // The threshold and the second-order estimates.
  a.multSec = {-1, -9, -3, -7, -2, 0.5, -8};
  a.plug();
  EXPECT_EQ(znlpdropcand(&a.s, 1, 2.5), 1);
  EXPECT_EQ(a.s.conIdx2[0], 5);
  // A longer list sorts by the gapped passes into ascending order.
  ActState b(10);
  b.bounds(std::vector<double>(10, 0.0), std::vector<double>(10, 1.0));
  b.flags = std::vector<int32_t>(10, 1);
  b.s.activeCount2 = 10;
  b.rows({{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {0}, 0);
  b.plug();
  b.mult = {-5, -1, -9, -3, -7, -2, -8, -4, -6, -10};
  b.plug();
  EXPECT_EQ(znlpdropcand(&b.s, 0, 0.0), 10);
  EXPECT_EQ(std::vector<double>(b.mult.begin(), b.mult.begin() + 10),
            (std::vector<double>{-10, -9, -8, -7, -6, -5, -4, -3, -2, -1}));
  EXPECT_EQ(b.s.conIdx2[0], 9);
  EXPECT_EQ(b.s.conIdx2[9], 1);
}

TEST(NlpActive, TransformedGradientAndReleaseDirection) {
  ActState a(3);
  a.bounds({0, -kBig, -kBig}, {kBig, kBig, kBig});
  a.rows({{0, 1, 1}}, {0}, 0);
  a.list[0] = 0;
  a.grad = {1, -2, 3};
  a.plug();
  a.factor(1);
  std::vector<double> qtg(3);
  znlpqtgrad(&a.s, qtg.data());
  for (int c = 0; c < 3; ++c) {
    double want = 0;
    for (int i = 0; i < 3; ++i) want += a.actQ[static_cast<size_t>(i) * 3 + c] * a.grad[i];
    EXPECT_NEAR(qtg[c], want, 1e-15);
  }
  // -Z d moves x0 down from its lower bound at once: blocked. From inside
  // it is free.
  a.x = {0, 1, 1};
  int32_t block;
  const std::vector<double> dd = {a.actQ[0], a.actQ[1]};  // Z'e0: the direction -e0
  EXPECT_NE(znlpdropdir(&a.s, dd.data(), &block, nullptr), 0);
  EXPECT_EQ(block, 0);
  a.x = {5, 1, 1};
  EXPECT_EQ(znlpdropdir(&a.s, dd.data(), &block, nullptr), 0);
  EXPECT_EQ(block, -1);
  // Without linear rows Q'g is the gradient in activeIdx order.
  ConState c(3);
  c.bounds({0, 0, 0}, {1, 1, 1});
  c.varIdx = {2, 0, 1};
  c.s.activeCount2 = 1;
  c.grad = {1, 2, 3};
  c.wire();
  std::vector<double> out(3, 0.0);
  znlpqtgrad(&c.s, out.data());
  EXPECT_EQ(out, (std::vector<double>{3, 1, 0}));
}

}  // namespace
