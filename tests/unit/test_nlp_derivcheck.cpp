// The checks of derivative modules on a state with stand-in callbacks: the
// test point and direction, the scores of right and wrong modules, the
// warnings and their counts, the failure codes, and the constraint check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "nlp/calls/nlpderivcheck.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/nlpstate.h"
#include "platform/supervisor/sinks.h"

namespace {

constexpr double kEta = 1.4901161193847656e-08;  // 10^(-digits/2) at 15.65 digits

struct Check {
  static Check* current;
  int n;
  NlpState s{};
  std::vector<double> x, grad, w1, w3, fw, fw2, lb, ub, nlc, jac, work;
  std::vector<int32_t> status;
  std::function<double(const double*)> fn;
  std::function<void(const double*, double*)> gr;
  std::function<void(const double*, double*)> con, conJac;
  std::vector<std::vector<double>> points;
  int failFun = -1, failGrd = 0;  // the objective evaluation that fails; the module fails
  int calls = 0;

  Check(int n_, std::function<double(const double*)> f, std::function<void(const double*, double*)> g,
        std::vector<double> start)
      : n(n_), x(std::move(start)), grad(n_), w1(n_), w3(n_), fw(4), fw2(4), work(4), fn(std::move(f)),
        gr(std::move(g)) {
    current = this;
    s.n = n;
    s.m = 1;
    s.x = x.data();
    s.grad = grad.data();
    s.pointWork1 = w1.data();
    s.pointWork3 = w3.data();
    s.funcWork = fw.data();
    s.funcWork2 = fw2.data();
    s.digitsF = 15.653559774527022;
    s.cbFun = &Check::fun;
    s.cbGrd = &Check::grd;
    s.f = fn(x.data());
  }
  void bounds(std::vector<double> l, std::vector<double> u) {
    lb = std::move(l);
    ub = std::move(u);
    status.assign(n, 0);
    s.hasBounds = 1;
    s.lowerBound = lb.data();
    s.upperBound = ub.data();
    s.boundStatus = status.data();
  }
  void constraints(int k, std::function<void(const double*, double*)> c, std::function<void(const double*, double*)> j) {
    nlc.assign(k, 0.0);
    jac.assign(static_cast<size_t>(k) * n, 0.0);
    con = std::move(c);
    conJac = std::move(j);
    s.hasNonlinear = 1;
    s.nNonlinear = k;
    s.nlcJac = nlc.data();
    s.nlcJac2 = jac.data();
    s.cbNlc = [](NlpState* st) -> int32_t {
      current->con(st->x, st->nlcJac);
      st->lastStatus = 0.0;
      return 0;
    };
    s.cbJacNlc = [](NlpState* st) -> int32_t {
      current->conJac(st->x, st->nlcJac2);
      st->lastStatus = 0.0;
      return 0;
    };
  }
  static int32_t fun(NlpState* st) {
    Check& c = *current;
    c.points.emplace_back(st->x, st->x + c.n);
    if (c.calls++ == c.failFun) return 1;
    st->f = st->funcWork[0] = c.fn(st->x);
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t grd(NlpState* st) {
    Check& c = *current;
    if (c.failGrd != 0) return 1;
    c.gr(st->x, st->grad);
    st->lastStatus = 0.0;
    return 0;
  }
};
Check* Check::current = nullptr;

class NlpDerivCheck : public HostStep {
 protected:
  int count(const std::string& what) {
    const std::string& log = hkLogSink().captured();
    int k = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++k;
    return k;
  }
};

TEST(NlpDerivScore, EndsAndMiddle) {
  const double L = std::log10(kEta);
  // e = eta^2 scores 0, e = eta scores 1, values at zero score 0.
  EXPECT_NEAR(znlpderivscore(1.0, 1.0 + kEta * (1 + 2 * kEta), 1.0, kEta, L), 0.0, 0.05);
  EXPECT_NEAR(znlpderivscore(1.0, 1.0 + kEta * 3.0, 1.0, kEta, L), 1.0, 1e-6);
  EXPECT_EQ(znlpderivscore(0.0, 1.0, 5.0, kEta, L), 0.0);
  EXPECT_EQ(znlpderivscore(1.0, 1.0, 0.0, kEta, L), 0.0);
}

// The gradient check on f = x^2 at x = 0: the test point 1, the perturbed
// point 1 + eta; a right module gives no warning, a doubled one gives 47
// once; x and f are the caller's afterwards.
TEST_F(NlpDerivCheck, GradientModules) {
  for (double factor : {1.0, 2.0}) {
    SCOPED_TRACE(factor);
    hkLogSink().captureStart();
    Check c(2, [](const double* x) { return x[0] * x[0] + x[1] * x[1] * x[1]; },
            [factor](const double* x, double* g) {
              g[0] = factor * 2 * x[0];
              g[1] = factor * 3 * x[1] * x[1];
            },
            {0.0, 0.0});
    EXPECT_EQ(znlpderivcheck(&c.s, 0, nullptr), 0);
    ASSERT_EQ(c.points.size(), 3u);
    EXPECT_DOUBLE_EQ(c.points[0][0], 1.0 + kEta);
    EXPECT_DOUBLE_EQ(c.points[1][0], 1.0);
    EXPECT_EQ(c.points[2][0], 0.0);  // the closing evaluation at x
    EXPECT_EQ(c.x[0], 0.0);
    EXPECT_EQ(c.s.f, 0.0);
    EXPECT_EQ(count("549-47"), factor == 1.0 ? 0 : 1);
    EXPECT_EQ(count("549-49"), 0);
  }
}

// Results without a test point, failures, and an objective whose value
// changes from call to call (49).
TEST_F(NlpDerivCheck, ResultsTable) {
  auto sq = [](const double* x) { return x[0] * x[0]; };
  auto sqg = [](const double* x, double* g) { g[0] = 2 * x[0]; };
  struct Row {
    const char* name;
    std::function<void(Check&)> setup;
    int32_t rc;
  } rows[] = {
      {"linear constraints and a parameter at 0", [](Check& c) { c.s.hasLinear = 1; }, 1},
      {"fixed at 0", [](Check& c) { c.bounds({0}, {0}); c.status[0] = 2; }, 1},
      {"no room below 0.8 under the bounds", [](Check& c) { c.bounds({-0.5}, {0.5}); }, 1},
      {"an upper bound too close to keep below", [](Check& c) {
         c.x[0] = 2.0;
         c.bounds({2.0 - 1e-9}, {2.0});
       }, 2},
      {"the perturbed point fails", [](Check& c) { c.failFun = 0; }, -1},
      {"the test point fails", [](Check& c) { c.failFun = 1; }, -2},
      {"the module fails", [](Check& c) { c.failGrd = 1; }, -3},
      {"the closing evaluation fails", [](Check& c) { c.failFun = 2; }, -4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Check c(1, sq, sqg, {0.0});
    r.setup(c);
    EXPECT_EQ(znlpderivcheck(&c.s, 0, nullptr), r.rc);
    EXPECT_EQ(c.x[0], r.rc == 2 ? 2.0 : 0.0);
  }
  // An upper bound at 0.3 with x = 0: the test point goes down by 0.5.
  Check d(1, sq, sqg, {0.0});
  d.bounds({-2}, {0.3});
  EXPECT_EQ(znlpderivcheck(&d.s, 0, nullptr), 0);
  EXPECT_DOUBLE_EQ(d.points[1][0], -0.5);

  hkLogSink().captureStart();
  static int tick = 0;
  Check e(1, [](const double* x) { return x[0] * x[0] + (tick++) * 1e-6; }, sqg, {1.0});
  EXPECT_EQ(znlpderivcheck(&e.s, 0, nullptr), 0);
  EXPECT_EQ(count("549-49"), 1);
}

// The least-squares Jacobian module, one wrong column: 47 once, the scores
// in funcWork2 high only for the functions that column touches.
TEST_F(NlpDerivCheck, JacobianModule) {
  Check c(2, [](const double*) { return 0.0; }, nullptr, {1.0, 2.0});
  c.s.m = 3;
  znlpwfopen(&c.s.rowFile);
  c.s.cbFun = [](NlpState* st) -> int32_t {
    st->funcWork[0] = st->x[0] * st->x[1];
    st->funcWork[1] = 3 * st->x[0] + 1;
    st->funcWork[2] = st->x[1] * st->x[1];
    st->f = 0.5 * (st->funcWork[0] * st->funcWork[0] + st->funcWork[1] * st->funcWork[1] +
                   st->funcWork[2] * st->funcWork[2]);
    st->lastStatus = 0.0;
    return 0;
  };
  c.s.f = 0;
  c.s.cbFun(&c.s);
  const double f0 = c.s.f;
  // dr/dx2 of r3 given as 5 x2 instead of 2 x2.
  c.s.cbJac = [](NlpState* st) -> int32_t {
    double col0[3] = {st->x[1], 3.0, 0.0};
    double col1[3] = {st->x[0], 0.0, 5 * st->x[1]};
    znlpwfputrow(st, 1, 0, 1, col0);
    znlpwfputrow(st, 1, 1, 1, col1);
    st->lastStatus = 0.0;
    return 0;
  };
  hkLogSink().captureStart();
  EXPECT_EQ(znlpderivcheck(&c.s, 1, c.work.data()), 0);
  EXPECT_EQ(count("549-47"), 1);
  EXPECT_LT(c.fw2[0], 0.75);
  EXPECT_LT(c.fw2[1], 0.75);
  EXPECT_GE(c.fw2[2], 0.75);
  // the values at the perturbed point (1 + eta, 2 + 2 eta)
  EXPECT_NEAR(c.work[2], 4 * (1 + kEta) * (1 + kEta), 1e-12);
  EXPECT_EQ(c.x[1], 2.0);
  EXPECT_EQ(c.s.f, f0);
  znlpwfclose(&c.s.rowFile);
}

// The constraint check: a module right but for one row scores that row
// alone, with one message 48 for two wrong rows.
TEST_F(NlpDerivCheck, ConstraintJacobianModule) {
  for (int wrong : {1, 2}) {
    SCOPED_TRACE(wrong);
    static int bad = 0;
    bad = wrong;
    Check c(2, [](const double* x) { return x[0] + x[1]; }, nullptr, {0.5, 2.0});
    c.constraints(3,
                  [](const double* x, double* v) {
                    v[0] = x[0] * x[0] + x[1];
                    v[1] = std::exp(x[0]);
                    v[2] = x[0] * x[1];
                  },
                  [](const double* x, double* J) {
                    J[0] = 2 * x[0]; J[1] = 1;
                    J[2] = std::exp(x[0]) * (bad >= 1 ? 3 : 1); J[3] = 0;
                    J[4] = x[1] * (bad >= 2 ? -1 : 1); J[5] = x[0];
                  });
    std::vector<double> scores(3), values(3);
    hkLogSink().captureStart();
    EXPECT_EQ(znlpnlcderivcheck(&c.s, scores.data(), values.data()), 0);
    EXPECT_EQ(count("549-48"), 1);
    EXPECT_LT(scores[0], 0.8);
    EXPECT_GE(scores[1], 0.8);
    EXPECT_EQ(scores[2] >= 0.8, wrong == 2);
    EXPECT_NEAR(values[1], std::exp(0.5 * (1 + 1.053671212772351e-08)), 1e-14);
    EXPECT_EQ(c.x[0], 0.5);
    EXPECT_DOUBLE_EQ(c.nlc[0], 2.25);  // the values of x again
  }
  // Without nonlinear constraints nothing runs.
  Check d(1, [](const double* x) { return x[0]; }, nullptr, {1.0});
  EXPECT_EQ(znlpnlcderivcheck(&d.s, nullptr, nullptr), 0);
  EXPECT_TRUE(d.points.empty());
}

}  // namespace
