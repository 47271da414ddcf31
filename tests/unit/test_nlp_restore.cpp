// The restoration of nonlinear feasibility: points outside a circle and
// off a hyperbola come back feasible in few steps, a contradictory pair
// ends less violated or where it started, and a failing constraint module
// leaves x and the evaluation context as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nlp/constraints/znlpviolation.h"
#include "nlp_constate.h"

namespace {

int evaluations = 0;

// The constraints of a case by its number in nNonlinear's place: the
// value callbacks read x and fill nlcJac (values) and nlcJac2 (Jacobian).
int32_t circle(NlpState* s) {
  ++evaluations;
  s->nlcJac[0] = 1 - s->x[0] * s->x[0] - s->x[1] * s->x[1];
  return 0;
}
int32_t circleJac(NlpState* s) {
  s->nlcJac2[0] = -2 * s->x[0];
  s->nlcJac2[1] = -2 * s->x[1];
  return 0;
}
int32_t hyperbola(NlpState* s) {
  ++evaluations;
  s->nlcJac[0] = s->x[0] * s->x[1] - 1;
  return 0;
}
int32_t hyperbolaJac(NlpState* s) {
  s->nlcJac2[0] = s->x[1];
  s->nlcJac2[1] = s->x[0];
  return 0;
}
// x1^2 >= 4 and 1 - x1^2 >= 0 cannot both hold.
int32_t contradictory(NlpState* s) {
  s->nlcJac[0] = s->x[0] * s->x[0] - 4;
  s->nlcJac[1] = 1 - s->x[0] * s->x[0];
  return 0;
}
int32_t contradictoryJac(NlpState* s) {
  s->nlcJac2[0] = 2 * s->x[0];
  s->nlcJac2[1] = 0;
  s->nlcJac2[2] = -2 * s->x[0];
  s->nlcJac2[3] = 0;
  return 0;
}
int32_t failing(NlpState*) { return 1; }

struct Case {
  const char* what;
  std::vector<double> x0;
  int32_t nCon, nEq;
  NlpFn nlc, jac;
};

TEST(NlpRestore, Cases) {
  const std::vector<Case> cases = {
      {"circle from (3, 4)", {3, 4}, 1, 0, &circle, &circleJac},
      {"hyperbola from (0, 0.1)", {0, 0.1}, 1, 1, &hyperbola, &hyperbolaJac},
  };
  for (const Case& c : cases) {
    ConState cs(2);
    cs.nonlinear(std::vector<double>(c.nCon, 0.0), c.nEq);
    cs.x = c.x0;
    cs.wire();
    cs.s.cbNlc = c.nlc;
    cs.s.cbJacNlc = c.jac;
    cs.s.par1 = 1e-8;
    cs.s.evalContext = 3.0;
    evaluations = 0;
    EXPECT_EQ(znlpnlcrestore(&cs.s, 1), 0) << c.what;
    c.nlc(&cs.s);
    const double v = cs.nlc[0];
    EXPECT_LE(c.nEq > 0 ? std::fabs(v) : -v, 1e-8) << c.what;
    EXPECT_LT(evaluations, 60) << c.what;
    EXPECT_EQ(cs.s.evalContext, 3.0) << c.what;
  }
}

TEST(NlpRestore, ContradictoryPairAndFailingModule) {
  {
    ConState cs(2);
    cs.nonlinear({0.0, 0.0}, 0);
    cs.x = {0.5, 1};
    cs.wire();
    cs.s.cbNlc = &contradictory;
    cs.s.cbJacNlc = &contradictoryJac;
    cs.s.par1 = 1e-8;
    // The least squares of the violations lie at x1^2 = 2.5, violating
    // both by 1.5: less than the 3.75 at entry, so 3 and a point near it.
    EXPECT_EQ(znlpnlcrestore(&cs.s, 1), 3);
    contradictory(&cs.s);
    EXPECT_LT(std::fmax(-cs.nlc[0], -cs.nlc[1]), 3.75);
    EXPECT_NEAR(cs.x[0] * cs.x[0], 2.5, 1e-3);
  }
  {
    ConState cs(2);
    cs.nonlinear({0.0}, 0);
    cs.x = {3, 4};
    cs.wire();
    cs.s.cbNlc = &failing;
    cs.s.cbJacNlc = &circleJac;
    cs.s.evalContext = 5.0;
    EXPECT_EQ(znlpnlcrestore(&cs.s, 1), -1);
    EXPECT_EQ(cs.x, (std::vector<double>{3, 4}));
    EXPECT_EQ(cs.s.evalContext, 5.0);
  }
  {
    // No work matrix: -1 with x unchanged.
    ConState cs(2);
    cs.nonlinear({0.0}, 0);
    cs.x = {3, 4};
    cs.wire();
    cs.s.hessStore3 = nullptr;
    cs.s.cbNlc = &circle;
    cs.s.cbJacNlc = &circleJac;
    EXPECT_EQ(znlpnlcrestore(&cs.s, 1), -1);
    EXPECT_EQ(cs.x, (std::vector<double>{3, 4}));
  }
}

}  // namespace
