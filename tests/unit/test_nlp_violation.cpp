// The violation penalty of the constraints (counts, gradient and
// Gauss-Newton matrix by kind, the sources of the nonlinear values and
// Jacobian, evalContext on every exit) and the ratio test along a
// direction (ratios, constraints at their limit, the list, violations,
// ties and the tolerance cap).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/unwind.h"
#include "host_fixture.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp_constate.h"

namespace {

constexpr double kBig = ConState::kBig;

// Nonlinear callbacks of the tests: c = (x0 - 1, x0 x1), Jacobian rows
// (1, 0) and (x1, x0); a failure when x0 is negative.
int32_t calls = 0;
double contextSeen = 0;
int32_t testNlc(NlpState* s) {
  ++calls;
  contextSeen = s->evalContext;
  s->nlcJac[0] = s->x[0] - 1;
  s->nlcJac[1] = s->x[0] * s->x[1];
  return s->x[0] < 0 ? -11 : 0;
}
int32_t testJac(NlpState* s) {
  double* j = s->nlcJac2;
  j[0] = 1;
  j[1] = 0;
  j[2] = s->x[1];
  j[3] = s->x[0];
  return s->x[0] > 100 ? 1 : 0;
}
int32_t testFun(NlpState* s) {
  s->f = 0;
  return testNlc(s);
}

TEST(NlpPenalty, ViolationsByKind) {
  struct Case {
    const char* what;
    std::vector<double> l, u, x;
    std::vector<int32_t> flags;
    std::vector<std::vector<double>> rows;
    std::vector<double> b;
    int32_t nEq;
    int32_t result;
    double maxViol, sumSq;
    std::vector<double> grad;
  };
  const Case cases[] = {
      {"feasible", {0, -kBig}, {1, kBig}, {0.5, 3}, {0, 0}, {{1, 1}}, {1}, 0, 0, 0, 0, {0, 0}},
      {"lower bound within par3", {0, -kBig}, {kBig, kBig}, {-1e-9, 0}, {0, 0}, {}, {}, 0, 0, 0, 0, {0, 0}},
      {"fixed at 0: any deviation", {0, -kBig}, {0, kBig}, {1e-300, 0}, {2, 0}, {}, {}, 0, 1, 1e-300, 0, {1e-300, 0}},
      {"upper bound exceeded", {-kBig, -kBig}, {kBig, 2}, {0, 2.5}, {0, 0}, {}, {}, 0, 1, 0.5, 0.25, {0, 0.5}},
      {"equality row +2", {}, {}, {3, 1}, {}, {{1, 2}}, {3}, 1, 1, 2, 4, {2, 4}},
      {"inequality row -2", {}, {}, {0, 1}, {}, {{1, 2}}, {4}, 0, 1, 2, 4, {-2, -4}},
      {"inequality row +2", {}, {}, {3, 1}, {}, {{1, 2}}, {3}, 0, 0, 0, 0, {0, 0}},
  };
  for (const Case& t : cases) {
    ConState c(2);
    if (!t.l.empty()) {
      c.bounds(t.l, t.u);
      c.flags = t.flags;
    }
    if (!t.rows.empty()) c.rows(t.rows, t.b, t.nEq);
    c.x = t.x;
    c.grad = {9, 9};
    c.wire();
    double maxViol = -1, sumSq = -1;
    std::vector<double> gn(3, 7.0);
    EXPECT_EQ(znlpconpenalty(&c.s, 1, &maxViol, &sumSq, gn.data()), t.result) << t.what;
    EXPECT_EQ(maxViol, t.maxViol) << t.what;
    EXPECT_EQ(sumSq, t.sumSq) << t.what;
    EXPECT_EQ(c.grad, t.grad) << t.what;
    if (!t.rows.empty() && t.result == 1) {
      EXPECT_EQ(gn, (std::vector<double>{1, 2, 4})) << t.what;  // a a'
    }
    // Without derivatives grad is left alone.
    c.grad = {9, 9};
    c.wire();
    EXPECT_EQ(znlpconpenalty(&c.s, 0, &maxViol, &sumSq, nullptr), t.result) << t.what;
    EXPECT_EQ(c.grad, (std::vector<double>{9, 9})) << t.what;
  }
}

TEST(NlpPenalty, NonlinearSourcesAndTheEvaluationContext) {
  ConState c(2);
  c.nonlinear({0, 0}, 1);  // c0 = x0 - 1 an equality, c1 = x0 x1 >= 0
  c.s.cbNlc = &testNlc;
  c.s.cbJacNlc = &testJac;
  c.s.evalContext = 3;
  c.x = {3, -1};  // c0 = 2, c1 = -3
  c.wire();
  double maxViol, sumSq;
  std::vector<double> gn(3);
  contextSeen = 0;
  EXPECT_EQ(znlpconpenalty(&c.s, 1, &maxViol, &sumSq, gn.data()), 1);
  EXPECT_EQ(contextSeen, 10.0);
  EXPECT_EQ(c.s.evalContext, 3.0);
  EXPECT_EQ(maxViol, 3.0);
  EXPECT_EQ(sumSq, 13.0);
  // grad = 2 (1, 0) + (-3) (-1, 3); GN = (1,0)(1,0)' + (-1,3)(-1,3)'
  EXPECT_EQ(c.grad, (std::vector<double>{5, -9}));
  EXPECT_EQ(gn, (std::vector<double>{2, -3, 9}));

  // An inequality at -5e-9 is within the absolute tolerance.
  c.x = {1, -5e-9};
  EXPECT_EQ(znlpconpenalty(&c.s, 0, &maxViol, &sumSq, nullptr), 0);
  EXPECT_EQ(contextSeen, 11.0);

  // Failures of the values and of the Jacobian restore the context.
  c.x = {-1, 0};
  EXPECT_EQ(znlpconpenalty(&c.s, 1, &maxViol, &sumSq, gn.data()), -1);
  EXPECT_EQ(c.s.evalContext, 3.0);
  c.x = {101, 0};
  EXPECT_EQ(znlpconpenalty(&c.s, 1, &maxViol, &sumSq, gn.data()), -2);
  EXPECT_EQ(c.s.evalContext, 3.0);
  c.x = {2, 1};
  c.s.lastStatus = 1.0;  // a callback that reports through its status
  EXPECT_EQ(znlpconpenalty(&c.s, 0, &maxViol, &sumSq, nullptr), -1);
  c.s.lastStatus = 0.0;

  // Without a constraint module the objective leaves the values.
  c.s.cbNlc = nullptr;
  c.s.cbFun = &testFun;
  c.s.evalKind = 2;
  c.x = {1, 1};
  EXPECT_EQ(znlpconpenalty(&c.s, 0, &maxViol, &sumSq, nullptr), 0);
  EXPECT_EQ(c.s.evalKind, 1);
}

// The ratio test on three variables and two inequality rows.
struct RatioCase {
  const char* what;
  std::vector<double> l, u, x, d;
  std::vector<int32_t> flags;
  int32_t noCap;
  bool withList;
  int32_t result, block;
  double maxStep;
  std::vector<int32_t> list;
};

TEST(NlpRatio, BoundCases) {
  const RatioCase cases[] = {
      {"no direction", {0, 0}, {9, 9}, {1, 1}, {0, 0}, {0, 0}, 0, false, 0, -1, 1.0, {}},
      {"no direction, uncapped", {0, 0}, {9, 9}, {1, 1}, {0, 0}, {0, 0}, 1, false, 0, -1, kBig, {}},
      {"at the lower bound, free", {0, 0}, {9, 9}, {0, 1}, {-1, -1}, {0, 0}, 0, false, -1, 0, 0.0, {}},
      {"at the lower bound, still flagged", {0, -kBig}, {9, kBig}, {0, 1}, {-1, 0}, {1, 0}, 0, false, -1, -1, 0.0, {}},
      {"a quarter step", {0, -kBig}, {9, kBig}, {1, 1}, {-4, 0}, {0, 0}, 0, false, 0, 0, 0.25, {}},
      {"capped at 1", {-kBig, -kBig}, {10, kBig}, {9, 1}, {0.5, 0}, {0, 0}, 0, false, 0, -1, 1.0, {}},
      {"uncapped 2", {-kBig, -kBig}, {10, kBig}, {9, 1}, {0.5, 0}, {0, 0}, 1, false, 0, 2, 2.0, {}},
      {"violated, made worse", {0, -kBig}, {9, kBig}, {-1, 1}, {-1, 0}, {0, 0}, 0, false, 1, -1, 0.0, {}},
      {"violated, moving back", {0, -kBig}, {9, kBig}, {-1, 1}, {1, 0}, {0, 0}, 0, false, 0, -1, 1.0, {}},
      {"ties: the first examined", {0, 0}, {9, 9}, {1, 2}, {-2, -4}, {0, 0}, 0, false, 0, 0, 0.5, {}},
      {"upper before the next variable", {0, -kBig}, {9, 3}, {1, 2}, {-2, 2}, {0, 0}, 0, false, 0, 0, 0.5, {}},
      {"both at the limit, listed", {0, -kBig}, {9, 3}, {0, 3}, {-1, 2}, {0, 0}, 0, true, -1, 2, 0.0, {0, 3}},
      {"the deeper key is reported", {0, -kBig}, {9, 3}, {0, 3}, {-1, 2}, {0, 0}, 1, false, -1, 0, 0.0, {}},
  };
  for (const RatioCase& t : cases) {
    ConState c(2);
    c.bounds(t.l, t.u);
    c.flags = t.flags;
    c.s.nConstraints = 2;
    c.wire();
    int32_t block = 77;
    std::vector<int32_t> list(2, -9);
    EXPECT_EQ(znlpratiotest(&c.s, t.noCap, 0, t.x.data(), t.d.data(), &block, t.withList ? list.data() : nullptr),
              t.result)
        << t.what;
    EXPECT_EQ(block, t.block) << t.what;
    EXPECT_EQ(c.s.maxStep, t.maxStep) << t.what;
    if (t.withList) {
      EXPECT_EQ(list, t.list) << t.what;
    }
  }
}

TEST(NlpRatio, RowsAndTolerances) {
  // Rows: 0 an equality x0 + x1 = 0; 1: x0 >= -1; 2: -x1 >= -4 (x1 <= 4).
  auto make = [](ConState& c) {
    c.rows({{1, 1}, {1, 0}, {0, -1}}, {0, -1, -4}, 1);
    c.s.nConstraints = 4;
  };
  {
    ConState c(2);
    make(c);
    const std::vector<double> x = {0, 0}, d = {-2, 0};  // row 1 binds at 0.5; the equality never does
    int32_t block;
    EXPECT_EQ(znlpratiotest(&c.s, 0, 0, x.data(), d.data(), &block, nullptr), 0);
    EXPECT_EQ(block, 2 * 2 + 1);
    EXPECT_EQ(c.s.maxStep, 0.5);
    // Active, the row is skipped.
    c.list[0] = 1;
    c.s.activeCount1 = 1;
    EXPECT_EQ(znlpratiotest(&c.s, 0, 0, x.data(), d.data(), &block, nullptr), 0);
    EXPECT_EQ(block, -1);
    EXPECT_EQ(c.s.maxStep, 1.0);
    // Dependent and at its limit: the step is 0 without a blocking row.
    c.s.activeCount1 = 0;
    c.s.nDepCon = 1;
    const std::vector<double> x1 = {-1, 0};
    EXPECT_EQ(znlpratiotest(&c.s, 0, 0, x1.data(), d.data(), &block, nullptr), -1);
    EXPECT_EQ(block, -1);
    // A bound at its limit ends the scan before the rows.
    c.s.nDepCon = 0;
    c.bounds({-kBig, 0}, {kBig, kBig});
    make(c);
    const std::vector<double> x2 = {-1, 0}, d2 = {-1, -1};
    EXPECT_EQ(znlpratiotest(&c.s, 0, 0, x2.data(), d2.data(), &block, nullptr), -1);
    EXPECT_EQ(block, 2 + 1 - 2);  // variable 1's lower bound
    // With a list the rows at their limit are listed too.
    std::vector<int32_t> list(4, -9);
    EXPECT_EQ(znlpratiotest(&c.s, 0, 0, x2.data(), d2.data(), &block, list.data()), -1);
    EXPECT_EQ(block, 2);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 2 * 2 + 1);
    // count limits the rows: below count - n only.
    EXPECT_EQ(znlpratiotest(&c.s, 0, 3, x2.data(), d2.data(), &block, list.data()), -1);
    EXPECT_EQ(block, 1);
  }
  // The tolerance is capped at 0.001: a bound 0.002 away with relaxCount 6
  // (tol 0.01 uncapped) still gives a ratio.
  ConState c(1);
  c.bounds({0}, {kBig});
  c.s.relaxCount = 6;
  c.wire();
  const std::vector<double> x = {0.002}, d = {-1};
  int32_t block;
  EXPECT_EQ(znlpratiotest(&c.s, 0, 0, x.data(), d.data(), &block, nullptr), 0);
  EXPECT_EQ(block, 0);
  EXPECT_NEAR(c.s.maxStep, 0.002, 1e-18);
}

class NlpRatioHost : public HostStep {};

TEST_F(NlpRatioHost, AListBeyondItsCapacityEndsTheStep) {
  ConState c(2);
  c.bounds({0, 0}, {9, 9});
  c.rows({{1, 0}, {0, 1}}, {0, 0}, 0);
  c.s.nConstraints = 1;  // capacity max(n, 1) = 2, three at the limit
  const std::vector<double> x = {0, 0}, d = {-1, -1};
  int32_t block;
  std::vector<int32_t> list(8, -9);
  try {
    znlpratiotest(&c.s, 0, 0, x.data(), d.data(), &block, list.data());
    ADD_FAILURE() << "no abort";
  } catch (const HkStepAbort& e) {
    EXPECT_EQ(e.endCode(), 9999);
  }
  EXPECT_EQ(list[2], -9);  // nothing written past the capacity
}

}  // namespace
