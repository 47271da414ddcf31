// The quadratic minimizer on the active set with the feasible-point
// finder's data (g = -2 x0, h = 2): the point of the active set nearest to
// x0, with bounds, rows and both, and the refused scalar terms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "nlp/constraints/znlpactqp.h"
#include "nlp_actstate.h"

namespace {

constexpr double kBig = ConState::kBig;

std::vector<double> minus2(const std::vector<double>& x0) {
  std::vector<double> g(x0.size());
  for (size_t i = 0; i < x0.size(); ++i) g[i] = -2 * x0[i];
  return g;
}

TEST(NlpActQp, NearestPointOfTheActiveSet) {
  const std::vector<double> x0 = {1, -2, 3};
  const std::vector<double> g = minus2(x0);
  {  // no constraints: x0 itself
    ActState a(3);
    a.s.par1 = 1e-8;
    ASSERT_EQ(znlpactqp(&a.s, 1, 1, 2.0, g.data(), nullptr, nullptr), 0);
    EXPECT_EQ(a.x, x0);
  }
  {  // bounds only, variable 1 held at its upper bound
    ActState a(3);
    a.bounds({-kBig, -kBig, -kBig}, {kBig, 5, kBig});
    a.flags = {0, -1, 0};
    a.varIdx = {0, 2, 1};
    a.s.activeCount2 = 1;
    a.s.par1 = 1e-8;
    a.plug();
    ASSERT_EQ(znlpactqp(&a.s, 1, 1, 2.0, g.data(), nullptr, nullptr), 0);
    EXPECT_EQ(a.x, (std::vector<double>{1, 5, 3}));
  }
  {  // one equality a'x = b: the projection x0 + a (b - a'x0) / a'a
    ActState a(3);
    a.rows({{1, 2, -1}}, {4}, 1);
    a.list[0] = 0;
    a.s.par1 = 1e-8;
    a.plug();
    a.factor(1);
    ASSERT_EQ(znlpactqp(&a.s, 1, 1, 2.0, g.data(), nullptr, nullptr), 0);
    const double t = (4 - (1 - 4 - 3)) / 6.0;
    EXPECT_NEAR(a.x[0], 1 + t, 1e-14);
    EXPECT_NEAR(a.x[1], -2 + 2 * t, 1e-14);
    EXPECT_NEAR(a.x[2], 3 - t, 1e-14);
  }
  {  // a row with a bound: x2 on its bound 1, x0 + x1 = 6 - 1 nearest to (1, -2)
    ActState a(3);
    a.bounds({-kBig, -kBig, 1}, {kBig, kBig, kBig});
    a.rows({{1, 1, 1}}, {6}, 1);
    a.flags = {0, 0, 1};
    a.s.activeCount2 = 1;
    a.list[0] = 0;
    a.s.par1 = 1e-8;
    a.plug();
    a.factor(1);
    ASSERT_EQ(znlpactqp(&a.s, 1, 1, 2.0, g.data(), nullptr, nullptr), 0);
    EXPECT_NEAR(a.x[0], 1 + 3, 1e-14);
    EXPECT_NEAR(a.x[1], -2 + 3, 1e-14);
    EXPECT_EQ(a.x[2], 1.0);
  }
  {  // every free direction taken: the particular point alone
    ActState a(2);
    a.rows({{1, 1}, {1, -1}}, {4, 2}, 2);
    a.list[0] = 0;
    a.list[1] = 1;
    a.s.par1 = 1e-8;
    a.plug();
    a.factor(2);
    const std::vector<double> g2 = {100, -100};
    ASSERT_EQ(znlpactqp(&a.s, 1, 1, 2.0, g2.data(), nullptr, nullptr), 0);
    EXPECT_NEAR(a.x[0], 3, 1e-14);
    EXPECT_NEAR(a.x[1], 1, 1e-14);
  }
}

TEST(NlpActQp, RefusedScalarTerms) {
  for (double h : {0.0, 1e-9, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL}) {
    ActState a(2);
    a.x = {7, 8};
    a.s.par1 = 1e-8;
    a.plug();
    const std::vector<double> g = {1, 1};
    EXPECT_EQ(znlpactqp(&a.s, 1, 1, h, g.data(), nullptr, nullptr), -1) << h;
    EXPECT_EQ(a.x, (std::vector<double>{7, 8}));
  }
}

}  // namespace
