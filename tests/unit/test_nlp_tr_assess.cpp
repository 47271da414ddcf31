// The trust-region step assessment as a table: the trial's values in, the
// decision, the restore order, the radius factor and the kept objective
// out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nlp/techniques/newton/znlptrureg.h"

namespace {

constexpr double kAny = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* name;
  int action;
  double f0, f, slope, gts, stepNorm, lambda, newtonLen, newtonRed, relDx;
  double bestF, savedPred, savedGts, savedStepNorm;
  int savedAction;
  double stepLimit;
  int wantAction, wantRestore;
  double wantRadFac, wantF;
};

const Case kCases[] = {
    // A first trial that raises f: back to the start point, a shorter step.
    {"increase of f", 4, 10, 11, 1, -2, 0.5, 0.3, -1, 0.5, 0.1, 0, 0, 0, 0, 0, 1e20, 5, 1, 1.0 / 3.0, 10},
    // A tiny decrease: saved as the best, retried with half the radius.
    {"tiny decrease", 4, 10, 10 - 1e-5, 1, -2, 0.5, 0.3, 2, 0.9, 0.1, 0, 0, 0, 0, 0, 1e20, 5, 2, 0.5, 10 - 1e-5},
    // A Newton step with a good decrease: accepted, the radius grows.
    {"Newton, good", 4, 10, 9, 1, -1.2, 0.8, 0, 0.8, 0.6, 0.1, 0, 0, 0, 0, 0, 1e20, 4, 0, 3.0, 9},
    {"Newton, very good", 4, 10, 8.9, 1.2, -1.2, 0.8, 0, 0.8, 0.7, 0.1, 0, 0, 0, 0, 0, 1e20, 4, 0, 4.0, 8.9},
    // A poor decrease: accepted with half the radius.
    {"poor", 4, 10, 9.95, 1, -2, 0.5, 0.3, 2, 0.9, 0.1, 0, 0, 0, 0, 0, 1e20, 4, 2, 0.5, 9.95},
    // A larger radius that did worse than the best trial: that one is kept.
    {"retry worse than best", 5, 10, 9, 3, -4, 1.5, 0.2, -1, 0.5, 0.1, 8, 2.5, -3, 0.7, 5, 1e20, 3, 3, 1.0, 8},
    // A decrease beyond the step limit: accepted without tests.
    {"beyond the limit", 4, 10, 9, 1, -1.2, 0.8, 0, 0.8, 0.6, 0.1, 0, 0, 0, 0, 0, 0.5, 4, 0, 3.0, 9},
    // A Newton step that hardly moves x: x-convergence.
    {"x convergence", 4, 10, 9.9, 0.1, -0.2, 0.3, 0, 0.3, 0.05, 1e-13, 0, 0, 0, 0, 0, 1e20, 7, 0, 1.0, 9.9},
    // Relative function convergence: the Newton reduction below 1e-14 |f|.
    {"f convergence", 4, 10, 10 - 2e-14, 3e-14, -6e-14, 1e-7, 0, 1e-7, 3e-14, 1e-3, 0, 0, 0, 0, 0, 1e20, 8, 0, kAny,
     10 - 2e-14},
    // The recheck of a step recomputed at radius 1.
    {"recheck", 6, 10, 9, 0.2, -9, 9, 0.1, 5, 9, 0.1, 0, 0.3, -1, 2, 4, 1e20, 4, 3, kAny, 9},
    {"recheck, false convergence", 6, 10, 9, 0.2, -9, 9, 0.1, 5, 9, 0.1, 0, 0.3, -1, 0, 4, 1e20, 12, 3, kAny, 9},
    {"recheck, singular", 6, 10, 9, 1e-14, -9, 9, 0.1, 5, 9, 0.1, 0, 0.3, -1, 2, 4, 1e20, 11, 3, kAny, 9},
};

TEST(NlpTrAssess, Decisions) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NlpState s{};
    TrWork w{};
    w.state = &s;
    w.incFac = 2.0;
    w.singStepLen = 1.0;
    w.singTol = 1.0000000000000002e-14;
    w.relFunTol = 1.0000000000000002e-14;
    w.xConvTol = 1.053671212772351e-12;
    s.fPrev = c.f0;
    s.f = c.f;
    s.slope = c.slope;
    s.lambda = c.lambda;
    s.stepLimit = c.stepLimit;
    s.nFun = 7;
    w.action = c.action;
    w.gts = c.gts;
    w.stepNorm = c.stepNorm;
    w.newtonLen = c.newtonLen;
    w.newtonRed = c.newtonRed;
    w.relDx = c.relDx;
    w.bestF = c.bestF;
    w.savedPred = c.savedPred;
    w.savedGts = c.savedGts;
    w.savedStepNorm = c.savedStepNorm;
    w.savedAction = c.savedAction;
    w.radInc = c.action == 5 ? 1 : 0;
    znlptrassess(&w);
    EXPECT_EQ(w.action, c.wantAction);
    EXPECT_EQ(w.restore, c.wantRestore);
    if (!std::isnan(c.wantRadFac)) {
      EXPECT_DOUBLE_EQ(w.radFac, c.wantRadFac);
    }
    EXPECT_DOUBLE_EQ(s.f, c.wantF);
  }
}

// What a saved trial leaves for its restore.
TEST(NlpTrAssess, SavedFields) {
  NlpState s{};
  TrWork w{};
  w.state = &s;
  w.incFac = 2.0;
  w.singStepLen = 1.0;
  w.singTol = w.relFunTol = 1.0000000000000002e-14;
  w.xConvTol = 1.053671212772351e-12;
  s.fPrev = 10;
  s.f = 10 - 1e-5;
  s.slope = 1;
  s.lambda = 0.3;
  s.stepLimit = 1e20;
  s.nFun = 7;
  w.action = 4;
  w.gts = -2;
  w.stepNorm = 0.5;
  w.newtonLen = 2;
  w.newtonRed = 0.9;
  w.relDx = 0.1;
  znlptrassess(&w);
  EXPECT_EQ(w.bestF, 10 - 1e-5);
  EXPECT_EQ(w.bestFunCalls, 7);
  EXPECT_EQ(w.savedPred, 1);
  EXPECT_EQ(w.savedGts, -2);
  EXPECT_EQ(w.savedStepNorm, 0.5);
  EXPECT_EQ(w.radInc, -1);
  EXPECT_EQ(w.savedAction, 5);
  EXPECT_EQ(s.fDecrease, 10 - (10 - 1e-5));
}

}  // namespace
