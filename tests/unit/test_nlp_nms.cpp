// The Nelder-Mead simplex techniques over a state filled by the test: the
// step measure, the tie rules and the degeneracy test of the shared frame,
// NMSIMP and NMSIM2 on Rosenbrock's function with and without a bound, and
// NMSIM2's own paths (the shorter expansion, the shrink that makes no
// progress).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/simplex/znlpnm.h"
#include "nlp/techniques/simplex/znlpnmframe.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

// A state with the simplex work storage, an objective and a monitor of
// the test's own: the monitor records every code and stops at the first
// report whose vertex values spread by at most 1e-13, or after 2000.
struct Harness {
  NlpState s{};
  int32_t n;
  std::vector<double> x, work, grad, xPrev, gPrev, dir, block, lower, upper;
  std::vector<int32_t> iwork, flags;
  std::function<double(const double*)> fun;
  std::function<int32_t(Harness&, int32_t)> answer;
  std::vector<std::vector<double>> points;  // every point evaluated
  std::vector<int32_t> codes;
  std::vector<size_t> pointsAt;  // the evaluations made before each code

  Harness(int32_t size, std::function<double(const double*)> f) : n(size), fun(std::move(f)) {
    x.assign(n, 0.0);
    work = grad = xPrev = gPrev = dir = x;
    block.assign(static_cast<size_t>(n) * n + 4 * n + 1, 0.0);
    iwork.assign(n + 1, -7);
    s.n = n;
    s.technique = TECH_NMSIMP;
    s.par1 = 1e-8;
    s.par2 = 1.0;
    s.par3 = 1e-8;
    s.absXConv = 1e-8;
    s.stepLimit = 1e20;
    s.x = x.data();
    s.pointWork1 = work.data();
    s.grad = grad.data();
    s.pointWork3 = xPrev.data();
    s.pointWork4 = gPrev.data();
    s.pointWork5 = dir.data();
    s.techWork = block.data();
    s.intWork2 = iwork.data();
    s.problem = reinterpret_cast<NlpProblem*>(this);  // the callbacks find the harness here
    s.cbFun = [](NlpState* st) -> int32_t {
      Harness& h = *reinterpret_cast<Harness*>(st->problem);
      h.points.emplace_back(st->x, st->x + st->n);
      st->nFun += 1;
      st->f = h.fun(st->x);
      st->lastStatus = std::isfinite(st->f) ? 0.0 : 1.0;
      return std::isfinite(st->f) ? 0 : -11;
    };
    s.cbIter = [](NlpState* st, int32_t code) -> int32_t {
      Harness& h = *reinterpret_cast<Harness*>(st->problem);
      h.codes.push_back(code);
      h.pointsAt.push_back(h.points.size());
      return h.answer(h, code);
    };
    answer = [](Harness& h, int32_t code) -> int32_t {
      if (code != 1) return 0;
      if (h.s.fPrev - h.s.f <= 1e-13 || h.s.iteration >= 2000) return 1;
      return 0;
    };
  }

  void bounds(std::vector<double> lo, std::vector<double> up) {
    lower = std::move(lo);
    upper = std::move(up);
    flags.assign(n, 0);
    s.hasBounds = 1;
    s.lowerBound = lower.data();
    s.upperBound = upper.data();
    s.boundStatus = flags.data();
  }
};

double rosen(const double* x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); }

TEST(NlpNms, MaxStepIsTheLargestChangeOfAComponent) {
  const double y[] = {1.0, 2.0}, d[] = {1.0, 3.0}, big[] = {1e20}, one[] = {1.0};
  EXPECT_EQ(znlpmaxstep(0, 1.0, y, d), 0.0);
  EXPECT_EQ(znlpmaxstep(2, 0.0, y, d), 0.0);
  EXPECT_EQ(znlpmaxstep(2, 0.1, y, d), std::fabs(2.0 - (2.0 + 0.1 * 3.0)));
  EXPECT_EQ(znlpmaxstep(1, 1.0, big, one), 0.0);  // a step too small to change 1e20
}

TEST(NlpNms, BestAndWorstTiesGoToTheAnchorThenTheLowerSlot) {
  Harness h(3, rosen);
  h.bounds({-kBig, 5, -kBig}, {kBig, 5, kBig});
  h.flags = {0, 2, 0};  // slot 1 holds no vertex
  nlpnm::Frame fr(h.s);
  fr.m = 2;
  struct Case {
    std::vector<double> F;
    int32_t best, worst;
  } cases[] = {
      {{1, 0, 1, 1}, 3, 3},     // all equal: the anchor both ways
      {{1, -9, 1, 2}, 0, 3},    // slot 1 is passed over
      {{0, 7, 0, 1}, 0, 3},     // a tie below the anchor: the lower slot
      {{3, 0, 3, 1}, 3, 0},     // a tie above it: the lower slot
  };
  for (const Case& c : cases) {
    for (int j = 0; j < 4; ++j) fr.F[j] = c.F[j];
    fr.findBest();
    fr.findWorst();
    EXPECT_EQ(fr.best, c.best);
    EXPECT_EQ(fr.worst, c.worst);
  }
}

TEST(NlpNms, DegeneracyTestFindsACollapsedSimplex) {
  Harness h(3, rosen);
  nlpnm::Frame fr(h.s);
  fr.m = 3;
  auto set = [&](int j, std::vector<double> v) {
    for (int i = 0; i < 3; ++i) fr.vertex(j)[i] = v[i];
  };
  set(3, {0, 0, 0});
  set(0, {1, 0, 0});
  set(1, {0, 1, 0});
  set(2, {0, 0, 1});
  auto all = [](int32_t) { return true; };
  EXPECT_FALSE(fr.degenerate(all));
  // Vertex 2 nearly on the line through vertex 0 and the centroid of the
  // other two: an angle of about 1 degree at that centroid.
  set(2, {1, 0.25, 0.0});
  set(1, {0, 0.5, 0.0});
  set(0, {1, 0.25 + 0.0175 * 1.0, 0.0});
  EXPECT_TRUE(fr.degenerate(all));
  // Only candidates are paired: none, no test.
  EXPECT_FALSE(fr.degenerate([](int32_t) { return false; }));
  fr.m = 1;
  EXPECT_FALSE(fr.degenerate(all));  // needs m >= 2
}

TEST(NlpNms, BoundFlagsCountTheirChanges) {
  // x1 leaves its lower bound, x2 reaches its upper bound, x3 stays on
  // its lower bound, x4 is fixed: NMSIMP counts every changed flag, NMSIM2
  // only the flags newly set to a bound.
  Harness h(4, [](const double*) { return 1.0; });
  h.bounds({0, -kBig, 0, 3}, {kBig, 1, kBig, 3});
  auto reset = [&] {
    h.flags = {1, 0, 1, 2};
    h.x = {0.5, 1 - 1e-9, 0, 3};
  };
  reset();
  EXPECT_EQ(znlpnmactive(&h.s, h.s.x), 2);
  EXPECT_EQ(h.s.techStatus, 2);
  EXPECT_EQ(h.flags, (std::vector<int32_t>{0, -1, 1, 2}));
  EXPECT_EQ(h.x[1], 1.0);
  reset();
  EXPECT_EQ(znlpnm2eval(&h.s), 0);
  EXPECT_EQ(h.s.techStatus, 1);
  EXPECT_EQ(h.s.activeCount2, 3);
  EXPECT_EQ(h.flags, (std::vector<int32_t>{0, -1, 1, 2}));
  // NMSIMP's evaluation projects but leaves the flags alone.
  reset();
  EXPECT_EQ(znlpnmeval(&h.s), 2);
  EXPECT_EQ(h.flags, (std::vector<int32_t>{1, 0, 1, 2}));
  EXPECT_EQ(h.points.back(), (std::vector<double>{0.5, 1, 0, 3}));
}

TEST(NlpNms, BothFormsMinimizeRosenbrock) {
  for (auto technique : {znlpnmsimp, znlpnmsim2}) {
    Harness h(2, rosen);
    h.x = {-1.2, 1.0};
    const int32_t rc = technique(&h.s);
    EXPECT_EQ(rc, 1);
    EXPECT_NEAR(h.x[0], 1.0, 1e-5);
    EXPECT_NEAR(h.x[1], 1.0, 1e-5);
    EXPECT_LT(h.s.f, 1e-10);
    EXPECT_EQ(h.codes.front(), 10);
    EXPECT_EQ(h.s.nFun, static_cast<int32_t>(h.points.size()));
  }
}

TEST(NlpNms, BothFormsStopOnAnUpperBound) {
  for (auto technique : {znlpnmsimp, znlpnmsim2}) {
    Harness h(2, rosen);
    h.bounds({-kBig, -kBig}, {0.5, kBig});
    h.x = {-1.2, 1.0};
    EXPECT_EQ(technique(&h.s), 1);
    EXPECT_EQ(h.x[0], 0.5);
    EXPECT_NEAR(h.x[1], 0.25, 1e-5);
    EXPECT_NEAR(h.s.f, 0.25, 1e-10);
    EXPECT_EQ(h.flags[0], -1);
    EXPECT_EQ(h.flags[1], 0);
    EXPECT_EQ(h.s.activeCount2, 1);
    for (const auto& p : h.points) EXPECT_LE(p[0], 0.5);  // nothing evaluated beyond the bound
  }
}

TEST(NlpNms, FixedParametersTakeNoPartInTheSimplex) {
  // x2 fixed at 2 by equal bounds; a start outside the bound of x1 is
  // evaluated on it.
  auto f = [](const double* x) { return std::pow(x[0] - 3, 2) + std::pow(x[1] - 2, 2) + std::pow(x[2] + 1, 2); };
  for (auto technique : {znlpnmsimp, znlpnmsim2}) {
    Harness h(3, f);
    h.bounds({1, 2, -kBig}, {kBig, 2, kBig});
    h.x = {0, 7, 0};
    EXPECT_EQ(technique(&h.s), 1);
    EXPECT_EQ(h.flags[1], 2);
    EXPECT_NEAR(h.x[0], 3, 1e-5);
    EXPECT_EQ(h.x[1], 2);
    EXPECT_NEAR(h.x[2], -1, 1e-5);
    for (const auto& p : h.points) {
      EXPECT_EQ(p[1], 2.0);
      EXPECT_GE(p[0], 1.0);
    }
  }
  // Every parameter fixed: 10, and the objective never runs.
  for (auto technique : {znlpnmsimp, znlpnmsim2}) {
    Harness h(2, f);
    h.bounds({1, 2}, {1, 2});
    EXPECT_EQ(technique(&h.s), 10);
    EXPECT_TRUE(h.points.empty());
    EXPECT_TRUE(h.codes.empty());
  }
}

TEST(NlpNms, NmsimpMovesAStartOffItsBoundAndStepsDownFromAnUpperBound) {
  // A start on the lower bound moves into the interior (by 0.1 of a wide
  // range); at the upper bound the first edge points down.
  auto f = [](const double* x) { return std::pow(x[0] - 1, 2) + std::pow(x[1] - 1, 2); };
  Harness h(2, f);
  h.bounds({0, -kBig}, {10, 0});
  h.x = {0, 0};
  h.answer = [](Harness&, int32_t) { return 1; };  // stop at the start call
  EXPECT_EQ(znlpnmsimp(&h.s), 1);
  ASSERT_GE(h.points.size(), 2u);
  EXPECT_EQ(h.points[0][0], 1.0);
  EXPECT_EQ(h.points[0][1], -1.0);
}

TEST(NlpNms, NmsimpRestartsAtAQuarterScaleOnAnswer100) {
  auto f = [](const double* x) { return std::pow(x[0] - 1, 2) + 2 * std::pow(x[1] - 2, 2); };
  Harness h(2, f);
  h.x = {0.3, -0.2};
  int reports = 0;
  h.answer = [&](Harness& hh, int32_t code) -> int32_t {
    if (code != 1) return 0;
    if (++reports == 1) return 100;
    return hh.s.fPrev - hh.s.f <= 1e-13 ? 1 : 0;
  };
  EXPECT_EQ(znlpnmsimp(&h.s), 1);
  ASSERT_GE(h.codes.size(), 3u);
  EXPECT_EQ(h.codes[0], 10);
  EXPECT_EQ(h.codes[1], 1);
  EXPECT_EQ(h.codes[2], 10);
  // The second start evaluates the best vertex, then rebuilds with edges
  // of 0.25 from it.
  const size_t k = h.pointsAt[2];
  ASSERT_GE(h.points.size(), k + 2);
  const std::vector<double>& b = h.points[k - 1];
  EXPECT_EQ(h.points[k][0], b[0] + 0.25);
  EXPECT_EQ(h.points[k][1], b[1]);
  EXPECT_EQ(h.points[k + 1][0], b[0]);
  EXPECT_EQ(h.points[k + 1][1], b[1] + 0.25);
  EXPECT_NEAR(h.x[0], 1, 1e-5);
  EXPECT_NEAR(h.x[1], 2, 1e-5);
}

TEST(NlpNms, NmsimpFlatStartGrowsTheScaleThenEndsWithMinus5) {
  Harness h(2, [](const double*) { return 5.0; });
  EXPECT_EQ(znlpnmsimp(&h.s), -5);
  ASSERT_FALSE(h.codes.empty());
  EXPECT_EQ(h.codes.back(), -5);
  // The start, then 2 vertices per rebuild at scales 1 to 1e19.
  EXPECT_EQ(h.points.size(), 1u + 2u * 20u);
}

TEST(NlpNms, FailedStartGivesMinus1AndTheMissingValue) {
  for (auto technique : {znlpnmsimp, znlpnmsim2}) {
    Harness h(2, [](const double*) { return std::nan(""); });
    EXPECT_EQ(technique(&h.s), -1);
    EXPECT_TRUE(std::isnan(h.s.f));
    EXPECT_EQ(std::bit_cast<uint64_t>(h.s.f), 0xFFFFD10000000000ULL);
    EXPECT_TRUE(h.codes.empty());
  }
}

TEST(NlpNms, Nmsim2TakesTheShorterExpansionWhenTheLongOneFails) {
  // From x = 0 (f 3.4) and the vertex 1 (2.4): R = 2 (1.4), E = 4 (worse),
  // E' = 2 + 1.4 * (2 - 1) = 3.4 (0) replaces R.
  Harness h(1, [](const double* x) { return x[0] <= 3.5 ? std::fabs(x[0] - 3.4) : 10.0; });
  h.answer = [](Harness&, int32_t code) { return code == 1 ? 1 : 0; };
  EXPECT_EQ(znlpnmsim2(&h.s), 1);
  ASSERT_GE(h.points.size(), 5u);
  const double want[] = {0, 1, 2, 4, 3.4};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(h.points[k][0], want[k], 1e-15);
  EXPECT_NEAR(h.x[0], 3.4, 1e-15);
}

TEST(NlpNms, Nmsim2EndsWhenAShrinkIsPushedBackOntoTheBound) {
  // A bound tolerance of 0.6 at the lower bound 0: every point below 0.6
  // is evaluated on the bound, so shrinking the vertex at 0 towards the
  // best vertex 0.7 lands on 0 again.
  Harness h(1, [](const double* x) { return std::pow(x[0] - 0.7, 2); });
  h.bounds({0}, {kBig});
  h.s.par3 = 0.6;
  h.x = {0.7};
  EXPECT_EQ(znlpnmsim2(&h.s), -5);
  ASSERT_EQ(h.codes.size(), 2u);
  EXPECT_EQ(h.codes[0], 10);
  EXPECT_EQ(h.codes[1], -11);
  EXPECT_EQ(h.x[0], 0.7);
  EXPECT_EQ(h.flags[0], 0);
}

}  // namespace
