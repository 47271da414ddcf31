// The first trial step of a line search: from the decrease of the last
// iteration or the previous step, the early caps, and the floor that makes
// some component of x move by a relative 1e-8.
#include <gtest/gtest.h>

#include <limits>

#include "nlp/hessian/znlpinitstep.h"
#include "nlp/nlpstate.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each row sets only the fields listed and expects one step length. NaN in par7 or fDecrease
// stands for a value that is not known, so a different rule has to supply the step.
TEST(NlpInitStep, Cases) {
  struct Case {
    const char* what;
    double par7, fDecrease, slope, par2;
    int32_t itersSinceRestart, lsCount, firstStepIters;
    double firstStepMax, maxStep;
    double scale;  // direction length
    double want;
  };
  // Rows differ from a neighbour in few fields, so a failure points at one rule. par7 0.5 gives
  // 0.5 * 0.4 = 0.2 three iterations after a restart, but 1.0 right at the restart.
  const Case cases[] = {
      {"decrease 1, slope -10", kNaN, 1.0, -10.0, 10.0, 3, 8, 0, 0, kBig, 1.0, 0.25},
      {"slope below the noise", kNaN, 1.0, -1e-20, 10.0, 3, 8, 0, 0, kBig, 1.0, 1.0},
      {"no decrease known", kNaN, kNaN, -10.0, 10.0, 3, 8, 0, 0, kBig, 1.0, 0.1},
      {"clamped to 10", kNaN, 100.0, -1.0, 100.0, 3, 8, 0, 0, kBig, 1.0, 10.0},
      {"par2 caps early", kNaN, 100.0, -1.0, 0.5, 3, 5, 0, 0, kBig, 1.0, 0.5},
      {"par2 caps after a restart", kNaN, 100.0, -1.0, 0.5, 1, 8, 0, 0, kBig, 1.0, 0.5},
      {"first steps bounded", kNaN, 100.0, -1.0, 100.0, 3, 2, 2, 0.3, kBig, 1.0, 0.3},
      {"par7 after a restart", 0.5, 1.0, -10.0, 10.0, 0, 8, 0, 0, kBig, 1.0, 1.0},
      {"par7 times the step", 0.5, 1.0, -10.0, 10.0, 3, 8, 0, 0, kBig, 1.0, 0.2},
      {"maxStep", kNaN, 100.0, -1.0, 100.0, 3, 8, 0, 0, 2.0, 1.0, 2.0},
      {"relative-move floor", kNaN, 1.0, -10.0, 10.0, 3, 8, 0, 0, kBig, 1e-12, 1e-8 / (1e-12 * 2.0 / 3)},
      {"zero direction", kNaN, 1.0, -10.0, 10.0, 3, 8, 0, 0, 7.5, 0.0, 7.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double start[3] = {0.5, -1.0, 2.0};
    // The components 1/3, 2/3, 2/3 have norm 1, so the direction's length is exactly the scale. In
    // the floor row the second component moves fastest relative to x, 2/3 * 1e-12 against |-1|,
    // hence a step of about 15000.
    double dir[3] = {c.scale / 3, 2 * c.scale / 3, 2 * c.scale / 3};
    NlpState s{};
    s.n = 3;
    s.pointWork3 = start;
    s.direction = dir;
    s.par7 = c.par7;
    s.fDecrease = c.fDecrease;
    s.par2 = c.par2;
    s.itersSinceRestart = c.itersSinceRestart;
    s.lsCount = c.lsCount;
    s.firstStepIters = c.firstStepIters;
    s.firstStepMax = c.firstStepMax;
    s.maxStep = c.maxStep;
    s.stepSize = 0.4;
    // The tolerance is relative, a few units in the last place, so it suits both 0.1 and 15000.
    EXPECT_NEAR(znlpinitstep(&s, c.slope), c.want, 1e-15 * c.want);
  }
}

}  // namespace
