// The small fits of FAST-LTS: the one-dimensional LTS location with tied
// windows, least squares of a few rows, the selection with its index.
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "robust/regression/robfastlts.h"
#include "robust/robstate.h"

namespace {

struct Scratch {
  SubsetSearchState s{};
  std::vector<double> work, packed, ls, trial;
  std::vector<int32_t> iwork;
  explicit Scratch(int n, int p) : work(2 * n), packed(p * (p + 1) / 2), ls(p), trial(p), iwork(n) {
    s.work = work.data();
    s.packedWork = packed.data();
    s.lsCoef = ls.data();
    s.trialCoef = trial.data();
    s.intWork = iwork.data();
    s.tolerance = 1e-10;
  }
};

TEST(RobustFastLts, TiedWindowsTakeTheMiddleOne) {
  // Windows of 2 over {0, 1, 3, 4, 6, 7, 9, 10}: every window of spread 0.5
  // (sums 1, 7, 13, 19) ties; with t + 1 tied windows the location is that
  // of window (t + 1) / 2 and the best index the first.
  struct Case {
    std::vector<double> x;
    int h;
    double location;
    int best;
  };
  const std::vector<Case> cases = {
      {{0, 1, 3, 4}, 2, 3.5, 0},               // two ties: the upper middle
      {{0, 1, 3, 4, 6, 7}, 2, 3.5, 0},         // three ties: the second
      {{0, 1, 3, 4, 6, 7, 9, 10}, 2, 6.5, 0},  // four ties: the third
      {{-9, 0, 1, 3, 4}, 2, 3.5, 1},           // ties after a wider first window
      {{1, 2, 4, 8}, 4, 3.75, 0},              // m = h: one window, the mean of all
  };
  for (const Case& c : cases) {
    Scratch sc(static_cast<int>(c.x.size()), 1);
    std::vector<double> L(c.x.size());
    double scale = -1;
    int32_t best = -1;
    std::vector<double> x = c.x;
    EXPECT_EQ(zroblts1dtie(&sc.s, 2.0, x.data(), L.data(), &scale, c.h, static_cast<int32_t>(x.size()), &best), 0);
    EXPECT_DOUBLE_EQ(L[0], c.location) << c.x.size();
    EXPECT_EQ(best, c.best);
  }
  // The scale: factor * sqrt(Q / h), here Q = 0.5 with h = 2.
  Scratch sc(4, 1);
  double x[4] = {0, 1, 3, 4}, L[3], scale;
  int32_t best;
  zroblts1dtie(&sc.s, 2.0, x, L, &scale, 2, 4, &best);
  EXPECT_DOUBLE_EQ(scale, 1.0);
}

TEST(RobustFastLts, LeastSquaresOfAFewRows) {
  // Rows (x1, x2, y): y = 2 x1 - x2 exactly; a zero column gives 1 before
  // any factorisation; two equal columns are numerically singular.
  Scratch sc(4, 2);
  const double rows[] = {1, 2, 0, 2, 1, 3, 3, 5, 1, -1, 4, -6};
  EXPECT_EQ(zroblsfit(&sc.s, rows, 4, 2), 0);
  EXPECT_NEAR(sc.ls[0], 2, 1e-14);
  EXPECT_NEAR(sc.ls[1], -1, 1e-14);
  const double zero[] = {1, 0, 1, 2, 0, 2, 3, 0, 3};
  EXPECT_EQ(zroblsfit(&sc.s, zero, 3, 2), 1);
  const double equal[] = {1, 1, 1, 2, 2, 2, 3, 3, 4};
  EXPECT_GT(zroblsfit(&sc.s, equal, 3, 2), 0);
}

TEST(RobustFastLts, SelectionCarriesTheStartingPositions) {
  double a[3] = {3, 1, 2};
  int32_t ix[3];
  EXPECT_EQ(zrobkthsmallix(0, 3, a, ix), 1.0);
  EXPECT_EQ(ix[0], 1);
  double b[3] = {3, 1, 2};
  EXPECT_EQ(zrobkthsmallix(1, 3, b, ix), 2.0);
  EXPECT_EQ(b[0], 1.0);
  EXPECT_EQ(ix[0], 1);
  EXPECT_EQ(ix[1], 2);
  EXPECT_EQ(ix[2], 0);
  EXPECT_EQ(zrobnotfinite(std::nan("")), 1);
  EXPECT_EQ(zrobnotfinite(-1e308), 0);
}

using RobustFastDraws = HostStep;

TEST_F(RobustFastDraws, DrawsAreDistinctAndASeedOfZeroStillAdvances) {
  // 2^31 - 1 is a seed the generator maps to 0 for good: the draw takes
  // the host's time seed instead and ends.
  for (int32_t seed0 : {19, 0, 2147483647}) {
    int32_t seed = seed0, out[5];
    zrobdrawuni(5, 6, &seed, out);
    for (int i = 0; i < 5; ++i) {
      EXPECT_GE(out[i], 0);
      EXPECT_LT(out[i], 6);
      for (int j = 0; j < i; ++j) EXPECT_NE(out[i], out[j]);
    }
    EXPECT_NE(seed % 2147483647, 0);
  }
}

}  // namespace

namespace {

// 1000 sorted residuals whose gaps narrow towards position 250 and widen
// beyond it, shifted so that position 700 is 0: the windows of least
// spread lie around 200, far left of the residuals nearest 0, so every
// block finds its best window at its left edge until it reaches them;
// mirrored, they lie to the right.
std::vector<double> drifting(bool mirrored) {
  std::vector<double> v(1000);
  v[0] = 0;
  for (int i = 0; i + 1 < 1000; ++i) v[i + 1] = v[i] + 0.2 + 0.002 * std::abs(i - 250);
  const double zero = v[700];
  for (double& x : v) x -= zero;
  if (mirrored) {
    std::vector<double> w(1000);
    for (int i = 0; i < 1000; ++i) w[i] = -v[999 - i];
    v = w;
  }
  return v;
}

struct InterceptRun {
  double delta;
  int32_t blocks;
};

InterceptRun intercept(const std::vector<double>& r, int32_t h, int32_t block) {
  const int32_t m = static_cast<int32_t>(r.size());
  SubsetSearchState s{};
  std::vector<double> work(2 * m), sorted(m), a(m), c(m), L(m);
  std::vector<int32_t> idx(m), idx2(m);
  s.work = work.data();
  InterceptRun out{};
  out.delta = zrobltsintercept(&s, r.data(), m, h, block, sorted.data(), a.data(), c.data(), L.data(), idx.data(),
                               idx2.data(), &out.blocks);
  return out;
}

}  // namespace

TEST(RobustFastLts, MovingBlockFollowsTheBestWindowOutward) {
  for (bool mirrored : {false, true}) {
    std::vector<double> r = drifting(mirrored);
    // The residuals come unsorted.
    std::vector<double> shuffled(r.size());
    for (size_t i = 0; i < r.size(); ++i) shuffled[(i * 7) % r.size()] = r[i];
    const InterceptRun full = intercept(shuffled, 100, 0);
    const InterceptRun moving = intercept(shuffled, 100, 1);
    EXPECT_EQ(full.blocks, 0);
    EXPECT_GE(moving.blocks, 4);
    EXPECT_NEAR(moving.delta, full.delta, 1e-9) << mirrored;
  }
  // A tight run just right of the residuals nearest 0 lies inside the
  // first block: one block.
  std::vector<double> r(1000);
  for (int i = 0; i < 1000; ++i) r[i] = (i - 400) * 1.0;
  for (int i = 0; i < 100; ++i) r[420 + i] = 20 + 0.001 * i;
  const InterceptRun inside = intercept(r, 100, 1);
  EXPECT_EQ(inside.blocks, 1);
  EXPECT_NEAR(inside.delta, 20.0495, 1e-9);
  // Too few residuals beyond the coverage: the full search.
  std::vector<double> small(r.begin(), r.begin() + 250);
  EXPECT_EQ(intercept(small, 100, 1).blocks, 0);
}

namespace {

// The plans of FAST-LTS as one table: subdatasets and their sizes, the
// merged set, the coverages inside them, the starts, and the final
// stage's finalists and concentration steps. Where the option's
// subdatasets would cover fewer rows than p, the size used is the
// smallest whose coverage reaches p (size, widened), or none.
TEST(RobustFastPlan, SubdatasetsCoveragesStartsAndFinalStage) {
  struct Case {
    int32_t n, p, K, S;
    std::vector<int32_t> sizes;
    int32_t merged, h1, h2, perGroup, planned;
    bool enumerate, bigSplit;
    int32_t finalists, finalSteps;
    int32_t size = 300, shortH1 = 0;
    bool widened = false;
  };
  const Case cases[] = {
      {599, 3, 5, 300, {}, 0, 0, 0, 500, 500, false, false, 10, 100},
      {40, 2, 5, 300, {}, 0, 0, 0, 780, 780, true, false, 10, 100},
      {600, 3, 5, 300, {300, 300}, 600, 151, 302, 250, 250, false, false, 10, 100},
      {1000, 3, 2, 300, {333, 334}, 667, 167, 334, 250, 250, false, true, 10, 100},
      {1501, 2, 5, 300, {300, 300, 300, 300, 300}, 1500, 150, 751, 100, 100, false, true, 10, 100},
      {5001, 2, 5, 300, {300, 300, 300, 300, 300}, 1500, 150, 750, 100, 100, false, true, 3, 100},
      {50000, 2, 5, 300, {300, 300, 300, 300, 300}, 1500, 150, 750, 100, 100, false, true, 3, 100},
      {100000, 2, 5, 300, {300, 300, 300, 300, 300}, 1500, 150, 750, 100, 100, false, true, 3, 13},
      {500000, 2, 5, 300, {300, 300, 300, 300, 300}, 1500, 150, 750, 100, 100, false, true, 3, 5},
      {1000001, 1, 5, 300, {300, 300, 300, 300, 300}, 1500, 150, 750, 100, 100, false, true, 3, 5},
      // 300 rows cover 200 of 201: 301 would, but 600 rows make no two.
      {600, 201, 5, 300, {}, 0, 0, 0, 500, 500, false, false, 10, 14, 301, 200, true},
      // 300 rows cover 158 of 171: five of 324, which cover 171.
      {3000, 171, 5, 300, {324, 324, 324, 324, 324}, 1620, 171, 856, 100, 100, false, true, 10, 10, 324, 158, true},
      // 10 rows cover 6 of 12: three thirds of 20.
      {60, 12, 5, 10, {20, 20, 20}, 60, 12, 36, 166, 166, false, false, 10, 100, 20, 6, true},
      // At the edge: 300 rows cover 200 of 200, and 166 of 166.
      {600, 200, 5, 300, {300, 300}, 600, 200, 400, 250, 250, false, false, 10, 14},
      {1500, 166, 5, 300, {300, 300, 300, 300, 300}, 1500, 166, 833, 100, 100, false, false, 10, 13},
  };
  for (const Case& c : cases) {
    const int32_t h = (c.n + c.p + 1) / 2;
    std::vector<int32_t> sizes(8, -1);
    RobLtsPlan plan;
    zrobltsplan(c.n, c.p, h, c.K, c.S, sizes.data(), &plan);
    const int32_t g = static_cast<int32_t>(c.sizes.size());
    EXPECT_EQ(plan.base.g, g) << c.n;
    EXPECT_EQ(plan.base.withSub, g > 0) << c.n;
    EXPECT_EQ(std::vector<int32_t>(sizes.begin(), sizes.begin() + g), c.sizes) << c.n;
    EXPECT_EQ(sizes[g], -1) << c.n;
    EXPECT_EQ(plan.base.merged, c.merged) << c.n;
    EXPECT_EQ(plan.h1, c.h1) << c.n;
    EXPECT_EQ(plan.h2, c.h2) << c.n;
    EXPECT_EQ(plan.base.perGroup, c.perGroup) << c.n;
    EXPECT_EQ(plan.base.planned, c.planned) << c.n;
    EXPECT_EQ(plan.base.enumerate, c.enumerate) << c.n;
    EXPECT_EQ(plan.base.bigSplit, c.bigSplit) << c.n;
    EXPECT_EQ(plan.finalists, c.finalists) << c.n;
    EXPECT_EQ(plan.finalSteps, c.finalSteps) << c.n;
    EXPECT_EQ(plan.size, c.widened ? c.size : c.S) << c.n;
    EXPECT_EQ(plan.shortH1, c.shortH1) << c.n;
    EXPECT_EQ(plan.widened, c.widened) << c.n;
  }
}

}  // namespace
