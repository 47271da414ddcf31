// The Newton-Raphson technique's kernels on small hand-built states: the
// feasible length of a direction and the turn of a blocked step, as one
// table, and the noise cleaning of a finite-difference Hessian in the
// preparation step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/newton/znlpnewrap.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

// Two variables with bounds (and optionally three linear rows a'x >= b),
// x0 = 0, gradient (0, -1): steepest descent is (0, 1).
struct Box {
  NlpState s{};
  int32_t flags[2] = {0, 0};
  double lower[2] = {-kBig, -kBig}, upper[2] = {kBig, kBig};
  double x[2] = {}, x0[2] = {}, grad[2] = {0.0, -1.0}, dir[2] = {}, red[2] = {}, work[2] = {}, rowBuf[2] = {};
  int32_t order[2] = {0, 1}, active[3] = {};
  double rows[3][2] = {{1, 1}, {1, 0}, {1, 1}}, rhs[3] = {-5, -1, -1};

  Box() {
    s.n = 2;
    s.hasBounds = 1;
    s.technique = TECH_NEWRAP;
    s.par3 = 1e-8;
    s.boundStatus = flags;
    s.lowerBound = lower;
    s.upperBound = upper;
    s.x = x;
    s.pointWork3 = x0;
    s.grad = grad;
    s.direction = dir;
    s.dirReduced = red;
    s.pointWork1 = work;
    s.activeIdx = order;
    s.conIdx = active;
    s.conWork4 = rowBuf;
    s.linRhs = rhs;
    s.cbConRow = &Box::row;
  }
  static Box* current;
  static int32_t row(NlpState*, int32_t r, double* out) {
    out[0] = current->rows[r][0];
    out[1] = current->rows[r][1];
    return 0;
  }
};
Box* Box::current = nullptr;

TEST(NlpNraSteps, FeasibleStepLength) {
  struct Case {
    const char* name;
    double d[2];
    double lo0, up1;
    int32_t flag0;
    bool linear;
    double want;
    int32_t index;
  };
  const Case cases[] = {
      {"nothing blocks", {-1, 1}, -kBig, kBig, 0, false, kBig, -1},
      {"lower bound of x1 first", {-1, 1}, -1, 2, 0, false, 1, 0},
      {"upper bound of x2 first", {-1, 1}, -3, 2, 0, false, 2, 3},
      {"flagged variable never blocks", {-1, 1}, -1, 2, 1, false, 2, 3},
      {"component below the tolerance", {-1e-9, 1}, -1e-12, kBig, 0, false, kBig, -1},
      {"negligible against the distance", {-1e-7, 0}, -1e10, kBig, 0, false, kBig, -1},
      // Row 0 is an equality and row 1 active: only row 2 (x1 + x2 >= -1) blocks.
      {"equality and active rows never block", {-1, -1}, -kBig, kBig, 0, true, 0.5, 4 + 2},
  };
  for (const Case& c : cases) {
    Box b;
    Box::current = &b;
    b.lower[0] = c.lo0;
    b.upper[1] = c.up1;
    b.flags[0] = c.flag0;
    if (c.linear) {
      b.s.hasLinear = 1;
      b.s.nLinear = 3;
      b.s.nLinearEq = 1;
      b.s.activeCount1 = 1;
      b.active[0] = 1;
    }
    double out = 0.0;
    const int32_t index = znlpfeasstep(&b.s, b.x0, c.d, &out);
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_DOUBLE_EQ(out, c.want) << c.name;
  }
}

TEST(NlpNraSteps, TurnTowardSteepestDescent) {
  struct Case {
    const char* name;
    double d[2];
    double lo0, up1, maxStep;
    int32_t result;
    double wantStep;   // 0: not checked
    bool untouched;    // the incoming step comes back
  };
  const Case cases[] = {
      // cos = -0.995: close enough to steepest descent.
      {"cosine below -0.99 untouched", {-0.1, 1}, -1e-4, kBig, 1e-3, 0, 1e-3, true},
      // cos = -0.958: only steepest descent is tried; it wins when longer.
      {"steepest descent only, longer", {-0.3, 1}, -1e-4, kBig, 3.33e-4, 1, kBig, false},
      {"steepest descent only, shorter", {-0.3, 1}, -1e-4, 1e-4, 1e-4, 0, 1e-4, true},
      // cos = -0.196: the bisectors lengthen the step twice, steepest descent
      // is blocked at 3e-4 by x2 <= 3e-4.
      {"tilted step", {-1, 0.2}, -1e-4, 3e-4, 1e-4, 2, 1e-4 / 0.31699445280276906, false},
      // x2 <= 1e-5 blocks the first bisector before the incoming step.
      {"first bisector worse", {-1, 0.2}, -1e-4, 1e-5, 5e-5, 0, 5e-5, true},
  };
  for (const Case& c : cases) {
    Box b;
    Box::current = &b;
    b.lower[0] = c.lo0;
    b.upper[1] = c.up1;
    b.dir[0] = c.d[0];
    b.dir[1] = c.d[1];
    b.s.maxStep = c.maxStep;
    const int32_t result = znlpsteptilt(&b.s);
    EXPECT_EQ(result, c.result) << c.name;
    if (c.result == 2) {
      EXPECT_NEAR(b.s.maxStep, c.wantStep, 1e-8) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(b.s.maxStep, c.wantStep) << c.name;
    }
    if (c.untouched) {
      EXPECT_EQ(b.dir[0], c.d[0]) << c.name;
      EXPECT_EQ(b.dir[1], c.d[1]) << c.name;
    }
    if (c.result == 1) {
      EXPECT_EQ(b.dir[0], 0.0) << c.name;
      EXPECT_EQ(b.dir[1], 1.0) << c.name;
    }
    if (c.result == 2) {
      // A combination of unit vectors: shorter than 1, still downhill.
      EXPECT_LT(std::hypot(b.dir[0], b.dir[1]), 1.0) << c.name;
      EXPECT_LT(b.dir[0] * b.grad[0] + b.dir[1] * b.grad[1], 0.0) << c.name;
    }
  }
}

// The preparation on a stand-in Hessian: packed, n = 2, f = 5.
struct Prep {
  static Prep* current;
  NlpState s{};
  double x[2] = {1, 2}, grad[2] = {1, -1}, hess[3] = {}, scale[2] = {1, 1}, gStart[2] = {}, tech[4] = {};
  double given[3] = {-1e-9, 1e-5, 2.0};  // h11, h21, h22
  Prep(int32_t fd, int32_t scaling) {
    current = this;
    s.n = 2;
    s.nPacked = 3;
    s.technique = TECH_NEWRAP;
    s.x = x;
    s.grad = grad;
    s.hessStore = hess;
    s.scaleVec = scale;
    s.gradStart = gStart;
    s.techWork = tech;
    s.fdFlags = fd;
    s.scaling = scaling;
    s.digitsF = 15.653559774527022;
    s.cbFun = [](NlpState* st) {
      st->f = 5.0;
      return 0;
    };
    s.cbHes = [](NlpState* st) {
      std::memcpy(st->hessStore, current->given, sizeof current->given);
      return 0;
    };
  }
};
Prep* Prep::current = nullptr;

TEST(NlpNraSteps, FiniteDifferenceHessianCleaning) {
  // tol = 3.0e-4 max(1, |f|) at the default digits: the diagonal -1e-9
  // becomes 1.053671212772351e-8 (scaled to 1), the off-diagonal 1e-5
  // becomes 0; the diagonal copy follows the scaled matrix.
  {
    Prep p(1001, 1);
    ASSERT_EQ(znlpnrprep(&p.s, 1, 1), 0);
    EXPECT_DOUBLE_EQ(p.hess[0], 1.0);
    EXPECT_EQ(p.hess[1], 0.0);
    EXPECT_DOUBLE_EQ(p.hess[2], 1.0);
    EXPECT_DOUBLE_EQ(p.scale[0], std::sqrt(1.053671212772351e-8));
    EXPECT_DOUBLE_EQ(p.tech[2], 1.0);
    EXPECT_DOUBLE_EQ(p.gStart[0], -1.0 / p.scale[0]);
  }
  // Without differences, without scaling, or in the steepest-descent mode
  // the Hessian stays as given (apart from the scaling).
  struct Off {
    int32_t fd, scaling, newton;
  };
  for (const Off& o : {Off{0, 1, 1}, Off{3, 1, 1}, Off{1001, 0, 1}, Off{1001, 1, 0}}) {
    Prep p(o.fd, o.scaling);
    ASSERT_EQ(znlpnrprep(&p.s, 1, o.newton), 0);
    const std::string what = "fd " + std::to_string(o.fd) + " scaling " + std::to_string(o.scaling);
    EXPECT_LT(p.hess[0], 0.0) << what;
    EXPECT_NE(p.hess[1], 0.0) << what;
  }
}

}  // namespace
