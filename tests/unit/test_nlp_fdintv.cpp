// The difference-interval selection on a state with stand-in callbacks:
// the intervals and codes of the textbook cases, the direction of the
// trials at bounds, the linearity flags and their test, the combination
// over constraints, an early stop and a failing closing evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "nlp/calls/nlpfdiff.h"
#include "nlp/nlpstate.h"
#include "protocol/value.h"

namespace {

constexpr double kEps = 2.220446049250314e-16;
constexpr double kBig = 1.7976931348623157e308;

struct Case {
  static Case* current;
  int n;
  NlpState s{};
  std::vector<double> x, grad, w3, fwd, ctr, nlc, nlcJac, lb, ub;
  std::vector<uint16_t> kind;
  std::function<double(const double*)> fn;
  std::function<void(const double*, double*)> con;
  std::vector<double> contexts;     // evalContext of every objective evaluation
  std::vector<double> stepsOf0;     // x[0] - start at every objective evaluation
  int failAt = -1;                  // objective evaluation (0-based) that fails
  int failFrom = -1;                // ... and every one after it
  double x0 = 0;

  Case(int n_, std::function<double(const double*)> f, std::vector<double> start)
      : n(n_), x(std::move(start)), grad(n_), w3(n_), fwd(n_, 7.0), ctr(n_, 7.0), kind(n_, 9), fn(std::move(f)) {
    current = this;
    x0 = x[0];
    s.n = n;
    s.m = 1;
    s.x = x.data();
    s.grad = grad.data();
    s.pointWork3 = w3.data();
    s.fdInterval = fwd.data();
    s.fdInterval2 = ctr.data();
    s.fdIntervalKind = kind.data();
    s.cbFun = &Case::fun;
    s.evalContext = 2.0;
    s.f = fn(x.data());
  }

  void constraints(int k, std::function<void(const double*, double*)> c) {
    nlc.assign(k, 0.0);
    nlcJac.assign(static_cast<size_t>(k) * n, 0.0);
    con = std::move(c);
    con(x.data(), nlc.data());
    s.hasNonlinear = 1;
    s.nNonlinear = k;
    s.nlcJac = nlc.data();
    s.nlcJac2 = nlcJac.data();
    s.cbNlc = &Case::cons;
  }

  void bounds(std::vector<double> l, std::vector<double> u) {
    lb = std::move(l);
    ub = std::move(u);
    s.hasBounds = 1;
    s.lowerBound = lb.data();
    s.upperBound = ub.data();
  }

  static int32_t fun(NlpState* st) {
    Case& c = *current;
    const int i = static_cast<int>(c.contexts.size());
    c.contexts.push_back(st->evalContext);
    c.stepsOf0.push_back(st->x[0] - c.x0);
    if (i == c.failAt || (c.failFrom >= 0 && i >= c.failFrom)) return 1;
    st->f = c.fn(st->x);
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t cons(NlpState* st) {
    current->con(st->x, st->nlcJac);
    st->lastStatus = 0.0;
    return 0;
  }
  int counted() const {
    int k = 0;
    for (double c : contexts) k += c < 7 ? 1 : 0;
    return k;
  }
};
Case* Case::current = nullptr;

bool missing(double v) { return std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(zmissdot()); }

TEST(NlpFdIntervals, ModeZeroChangesNothing) {
  Case c(1, [](const double* x) { return x[0] * x[0]; }, {0.0});
  EXPECT_EQ(znlpfdintv(&c.s, 0), 0);
  EXPECT_EQ(c.fwd[0], 7.0);
  EXPECT_EQ(c.kind[0], 9);
  EXPECT_TRUE(c.contexts.empty());
}

// The objective alone at the default digits: one parameter per case.
TEST(NlpFdIntervals, TextbookCases) {
  struct Row {
    const char* name;
    std::function<double(const double*)> f;
    double fwd, ctr, grad;
    uint16_t flag;
  } rows[] = {
      // accepted at the first trial: 2 sqrt(eps_A / |f''|) and the first step
      {"(x-1)^2", [](const double* x) { return (x[0] - 1) * (x[0] - 1); }, 2 * std::sqrt(kEps), 20 * std::sqrt(kEps),
       -2.0, 0},
      // accepted, but the estimate fails the accuracy test (code 4)
      {"x^2", [](const double* x) { return x[0] * x[0]; }, 2 * std::sqrt(kEps), 20 * std::sqrt(kEps), 0.0, 0},
      // linear: four trials upwards (code 2), flagged and kept by the test
      {"3x+1", [](const double* x) { return 3 * x[0] + 1; }, 2 * std::sqrt(kEps), 20 * std::sqrt(kEps), 3.0, 1},
      // constant: the first derivative never acceptable (code 1)
      {"5", [](const double*) { return 5.0; }, 2 * std::sqrt(kEps), 20 * std::sqrt(kEps), 0.0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Case c(1, r.f, {0.0});
    EXPECT_EQ(znlpfdintv(&c.s, 1), 0);
    EXPECT_NEAR(c.fwd[0], r.fwd, 1e-3 * r.fwd);
    EXPECT_NEAR(c.ctr[0], r.ctr, 1e-3 * r.ctr);
    EXPECT_NEAR(c.grad[0], r.grad, 1e-6);
    EXPECT_EQ(c.kind[0], r.flag);
    EXPECT_EQ(c.x[0], 0.0);
    // No trial counts; the closing evaluation of mode 1 does not either.
    EXPECT_EQ(c.counted(), 0);
    EXPECT_EQ(c.s.f, r.f(c.x.data()));
  }
}

// A larger curvature: the forward interval follows 2 sqrt(eps_A/|f''|)
// relative to 1 + |x|, and a nonlinear objective is never flagged.
TEST(NlpFdIntervals, IntervalFollowsCurvature) {
  Case c(2, [](const double* x) { return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]); },
         {-1.2, 1.0});
  ASSERT_EQ(znlpfdintv(&c.s, 1), 0);
  const double epsA = kEps * (1 + 24.2);
  EXPECT_NEAR(c.fwd[0], 2 * std::sqrt(epsA / 1330.0) / 2.2, 1e-2 * c.fwd[0]);
  EXPECT_NEAR(c.fwd[1], 2 * std::sqrt(epsA / 200.0) / 2.0, 1e-2 * c.fwd[1]);
  EXPECT_NEAR(c.grad[0], -215.6, 1e-4);
  EXPECT_NEAR(c.grad[1], -88.0, 1e-4);
  EXPECT_EQ(c.kind[0] + c.kind[1], 0);
}

// The trials go down for a parameter above the middle of its bounds and
// with only an upper bound; up with only a lower bound or none.
TEST(NlpFdIntervals, TrialDirectionFromBounds) {
  struct Row {
    double lb, ub, x;
    int sign;
  } rows[] = {{0, 1, 0.8, -1}, {0, 1, 0.2, 1}, {-kBig, 5, 0.0, -1}, {-5, kBig, 0.0, 1}, {-kBig, kBig, 3.0, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    Case c(1, [](const double* x) { return std::exp(x[0]); }, {r.x});
    c.bounds({r.lb}, {r.ub});
    ASSERT_EQ(znlpfdintv(&c.s, 1), 0);
    ASSERT_GE(c.stepsOf0.size(), 2u);
    EXPECT_EQ(c.stepsOf0[0] > 0 ? 1 : -1, r.sign);
    EXPECT_NEAR(c.grad[0], std::exp(r.x), 1e-6 * std::exp(r.x));
  }
}

// A flag that the displaced point contradicts is cleared: f is linear in
// x2 over every trial step (the largest reaches 0.3), but curves beyond
// 0.35, where the test's displaced point lies; x1 stays flagged.
TEST(NlpFdIntervals, LinearityTestClearsFalseFlags) {
  Case c(2, [](const double* x) {
    const double k = std::fmax(0.0, x[1] - 0.35);
    return 3 * x[0] + 2 * x[1] + 100 * k * k;
  }, {0.0, 0.0});
  ASSERT_EQ(znlpfdintv(&c.s, 1), 0);
  EXPECT_NEAR(c.grad[1], 2.0, 1e-9);
  EXPECT_EQ(c.kind[0], 1);
  EXPECT_EQ(c.kind[1], 0);
  EXPECT_EQ(c.x[0], 0.0);
  EXPECT_EQ(c.x[1], 0.0);
}

// A failing trial stops the selection: later parameters keep missing
// intervals, and the result is that of the closing evaluation.
TEST(NlpFdIntervals, EarlyStopLeavesMissing) {
  Case c(4, [](const double* x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]; }, {1, 1, 1, 1});
  // Parameters 1 and 2 take one trial each (two evaluations); the second
  // evaluation of parameter 3's first trial fails.
  c.failAt = 5;
  EXPECT_EQ(znlpfdintv(&c.s, 1), 0);
  EXPECT_FALSE(missing(c.fwd[0]));
  EXPECT_FALSE(missing(c.fwd[1]));
  for (int j = 2; j < 4; ++j) {
    EXPECT_TRUE(missing(c.fwd[j]));
    EXPECT_TRUE(missing(c.ctr[j]));
  }
  EXPECT_EQ(c.x[2], 1.0);
  EXPECT_DOUBLE_EQ(c.s.f, 4.0);

  // Failing from then on, the closing evaluation fails too: its result is
  // returned, not an abort.
  Case d(2, [](const double* x) { return x[0] * x[0] + x[1]; }, {1, 1});
  d.failFrom = 1;
  EXPECT_EQ(znlpfdintv(&d.s, 1), -1);
  EXPECT_EQ(d.x[0], 1.0);
}

// With constraints (mode 3) the intervals combine over the functions, the
// constraints' estimates go to the Jacobian, and the closing evaluation
// counts; mode 2 without constraints only re-evaluates.
TEST(NlpFdIntervals, ConstraintsCombine) {
  Case c(2, [](const double* x) { return (x[0] - 1) * (x[0] - 1) + x[1] * x[1] * x[1] * x[1]; }, {0.5, 1.0});
  c.constraints(2, [](const double* x, double* v) {
    v[0] = x[0] * x[0] + 4 * x[1];
    v[1] = std::sin(x[0]) * 2 - x[1];
  });
  ASSERT_EQ(znlpfdintv(&c.s, 3), 0);
  EXPECT_NEAR(c.grad[0], -1.0, 1e-6);
  EXPECT_NEAR(c.grad[1], 4.0, 1e-6);
  EXPECT_NEAR(c.nlcJac[0], 1.0, 1e-6);       // d c1 / d x1
  EXPECT_NEAR(c.nlcJac[1], 4.0, 1e-6);       // d c1 / d x2
  EXPECT_NEAR(c.nlcJac[2], 2 * std::cos(0.5), 1e-6);
  EXPECT_NEAR(c.nlcJac[3], -1.0, 1e-6);
  for (int j = 0; j < 2; ++j) {
    EXPECT_GT(c.fwd[j], 0.0);
    EXPECT_LT(c.fwd[j], 1e-5);
    EXPECT_GT(c.ctr[j], c.fwd[j]);
  }
  EXPECT_EQ(c.counted(), 1);
  EXPECT_DOUBLE_EQ(c.nlc[0], 0.25 + 4);  // the values describe x again

  Case d(1, [](const double* x) { return x[0] * x[0]; }, {1.0});
  EXPECT_EQ(znlpfdintv(&d.s, 2), 0);
  EXPECT_TRUE(missing(d.fwd[0]));
  EXPECT_EQ(d.contexts.size(), 1u);
  EXPECT_EQ(d.counted(), 1);
}

}  // namespace
