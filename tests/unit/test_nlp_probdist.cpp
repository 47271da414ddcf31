// The second family of the probability library against R's values
// (refs/make_prob_reference.R): error functions, noncentral chi-square, the
// record drivers and their inversions, normal intervals and mixtures, and
// summation by callback.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nlp/support/zprob.h"
#include "nlp/support/zprobdist.h"
#include "refs/prob_reference.h"
#include "support/numeric/zmissing.h"

namespace {

// |got - want| <= rel |want| + abs, with the point in the message.
#define EXPECT_CLOSE(got, want, rel, abs) \
  EXPECT_LE(std::fabs((got) - (want)), (rel) * std::fabs(want) + (abs)) << #got << " want " << (want)

// The absolute slack of 1e-300 matters at an expected value of zero, where a purely relative bound
// would demand an exact match.
TEST(ProbDist, ErrorFunctionsAndExpm1) {
  for (const auto& e : probref::kErf) {
    SCOPED_TRACE(e.x);
    EXPECT_CLOSE(zerf(e.x), e.erf, 1e-14, 1e-300);
    EXPECT_CLOSE(zerfc(e.x), e.erfc, 1e-13, 1e-300);
  }
  // exp(-2000^2) lies far below the smallest double, so the upper tail underflows to 0 and the
  // other three values follow from it exactly; hence equality and no tolerance.
  EXPECT_EQ(zerf(2000.0), 1.0);
  EXPECT_EQ(zerf(-2000.0), -1.0);
  EXPECT_EQ(zerfc(2000.0), 0.0);
  EXPECT_EQ(zerfc(-2000.0), 2.0);
  // The short series serves |x| <= 0.01: to about 1e-15 relative there.
  for (const auto& e : probref::kExpm1) {
    SCOPED_TRACE(e.x);
    // Above 0.01 the factor, once multiplied by |v| in the macro, is an absolute error of 1e-13 (1
    // + |v|), what subtracting 1 from an exponential leaves. For v near 0.0101 that is about 1e-11
    // relative. The condition also keeps v = 0 out of the division.
    EXPECT_CLOSE(zexpm1(e.x), e.v, std::fabs(e.x) > 0.01 ? 1e-13 / std::fabs(e.v) * (1 + std::fabs(e.v)) : 2e-15, 0.0);
  }
}

TEST(ProbDist, NoncentralChiSquare) {
  for (const auto& c : probref::kNcChi2) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.df << " " << c.nc);
    double lo, up;
    // The mixture is summed on the scale of the lower tail: the upper one is
    // its complement, to a few units of 1e-15.
    ASSERT_EQ(zncchi2cdf(c.x, c.df, c.nc, &lo, &up), 0);
    EXPECT_CLOSE(lo, c.lower, 1e-12, 5e-14);
    EXPECT_CLOSE(up, c.upper, 1e-12, 5e-14);
    // The record driver goes through the same points; the two mode bits joined by | ask for both
    // log tails and the log density in one call.
    NcChi2Rec r{};
    r.x = c.x;
    r.df = c.df;
    r.nc = c.nc;
    r.mode = PROB_MODE_CDF | PROB_MODE_DENSITY;
    ASSERT_EQ(zncchi2dist(&r), 0);
    // An absolute error of 5e-14 in a logarithm is a relative one in the probability, so this asks
    // more of a small tail than the checks on lo and up.
    EXPECT_CLOSE(r.logLower, c.logLower, 1e-12, 5e-14);
    EXPECT_CLOSE(r.logUpper, c.logUpper, 1e-12, 5e-14);
    EXPECT_CLOSE(r.logDensity, c.logDensity, 1e-12, 1e-13);
  }
  double lo, up;
  // A negative x, a zero df and a negative noncentrality are each refused with status 1, and the
  // outputs are set to missing. x = 0 is valid: the whole mass lies above it.
  EXPECT_EQ(zncchi2cdf(-1.0, 3.0, 1.0, &lo, &up), 1);
  EXPECT_TRUE(zismissing(lo) && zismissing(up));
  EXPECT_EQ(zncchi2cdf(1.0, 0.0, 1.0, &lo, &up), 1);
  EXPECT_EQ(zncchi2cdf(1.0, 3.0, -1.0, &lo, &up), 1);
  ASSERT_EQ(zncchi2cdf(0.0, 3.0, 1.0, &lo, &up), 0);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(up, 1.0);
}

TEST(ProbDist, NoncentralChiSquareQuantiles) {
  // The search's tolerance in x is at least 1.05e-8 relative.
  for (const auto& c : probref::kNcChi2Quant) {
    SCOPED_TRACE(::testing::Message() << c.p << " " << c.df << " " << c.nc);
    NcChi2Rec r{};
    r.df = c.df;
    r.nc = c.nc;
    r.p = c.p;
    // q holds p here, not 1 - p, and the lower quantile is still expected: the mode decides which
    // of the two fields is the target.
    r.q = c.p;
    r.mode = PROB_MODE_INVERT_P;
    ASSERT_EQ(zncchi2dist(&r), 0);
    EXPECT_CLOSE(r.x, c.x, 1e-8, 0.0);
    // A fresh record leaves p at zero, so the upper quantile has to come from q.
    NcChi2Rec u{};
    u.df = c.df;
    u.nc = c.nc;
    u.q = c.p;
    u.mode = PROB_MODE_INVERT_Q;
    ASSERT_EQ(zncchi2dist(&u), 0);
    EXPECT_CLOSE(u.x, c.xq, 1e-8, 0.0);
  }
  // One record serves all the refusals. Each step spoils one field and puts the previous one back,
  // so that each status has a single cause.
  NcChi2Rec bad{};
  bad.df = 3.0;
  bad.p = 0.5;
  bad.mode = 0;
  EXPECT_EQ(zncchi2dist(&bad), 1);
  bad.mode = 16;
  EXPECT_EQ(zncchi2dist(&bad), 1);
  bad.mode = PROB_MODE_INVERT_P;
  bad.p = 0.99999999;  // beyond the largest probability the search takes
  EXPECT_EQ(zncchi2dist(&bad), 1);
  bad.p = 0.5;
  bad.df = 1e-9;
  EXPECT_EQ(zncchi2dist(&bad), 1);
}

TEST(ProbDist, GammaAndBetaRecordsOnTheLogScale) {
  for (const auto& g : probref::kGammaLog) {
    SCOPED_TRACE(::testing::Message() << g.x << " " << g.a);
    GammaDistRec r{};
    r.mode = PROB_MODE_CDF | PROB_MODE_DENSITY;
    r.x = g.x;
    r.shape = g.a;
    ASSERT_EQ(zgammadist(&r), 0);
    // The size of the terms summed in the log density, whose rounding the results inherit. For x =
    // a = 100 it is about 456 + 100 + 359 + 1 = 916, which allows 2e-13 absolute in the log tails.
    double cond = std::fabs((g.a - 1) * std::log(g.x)) + g.x + std::fabs(std::lgamma(g.a)) + 1.0;
    EXPECT_CLOSE(r.logLower, g.logLower, 1e-13, 2.2e-16 * cond);
    EXPECT_CLOSE(r.logUpper, g.logUpper, 1e-13, 2.2e-16 * cond);
    EXPECT_CLOSE(r.logDensity, g.logDensity, 0.0, 1e-14 * cond);
  }
  for (const auto& b : probref::kBetaLog) {
    SCOPED_TRACE(::testing::Message() << b.x << " " << b.a << " " << b.b);
    BetaDistRec r{};
    r.mode = 0;  // taken as the distribution function and written back
    r.x = b.x;
    r.a = b.a;
    r.b = b.b;
    ASSERT_EQ(zbetadist(&r), 0);
    EXPECT_EQ(r.mode, PROB_MODE_CDF);
    // The log beta function is not among these terms; the constant 30 keeps the allowance at
    // 6.6e-15 or more when both products vanish, as they do for a = b = 1.
    double cond = std::fabs((b.a - 1) * std::log(b.x)) + std::fabs((b.b - 1) * std::log1p(-b.x)) + 30.0;
    EXPECT_CLOSE(r.logLower, b.logLower, 1e-13, 2.2e-16 * cond);
    EXPECT_CLOSE(r.logUpper, b.logUpper, 1e-13, 2.2e-16 * cond);
    // The same record is used again with x, a and b unchanged; a new mode is enough to get the
    // density.
    r.mode = PROB_MODE_DENSITY;
    ASSERT_EQ(zbetadist(&r), 0);
    EXPECT_CLOSE(r.logDensity, b.logDensity, 0.0, 1e-14 * cond);
  }
  // The density at the ends.
  BetaDistRec e{};
  // x stays 0 from the initialisation. With a = 1 and b = 3 the density is 3 (1 - x)^2, so 3 at
  // this end and 0 at x = 1, where its logarithm comes back as missing with status 0.
  e.mode = PROB_MODE_DENSITY;
  e.a = 1.0;
  e.b = 3.0;
  ASSERT_EQ(zbetadist(&e), 0);
  EXPECT_DOUBLE_EQ(e.logDensity, std::log(3.0));
  e.x = 1.0;
  ASSERT_EQ(zbetadist(&e), 0);
  EXPECT_TRUE(zismissing(e.logDensity));
  // Again at x = 0: shape 1 has density exp(-x) = 1, logarithm 0; shape 2 has x exp(-x) = 0, whose
  // logarithm is missing.
  GammaDistRec z{};
  z.mode = PROB_MODE_DENSITY;
  z.shape = 1.0;
  ASSERT_EQ(zgammadist(&z), 0);
  EXPECT_EQ(z.logDensity, 0.0);
  z.shape = 2.0;
  ASSERT_EQ(zgammadist(&z), 0);
  EXPECT_TRUE(zismissing(z.logDensity));
  double out;
  EXPECT_EQ(zlgammadens(-1.0, 2.0, &out), 1);
  EXPECT_EQ(zlgammadens(1.0, 0.0, &out), 1);
  // Unlike zbetadist, which takes mode 0 as a request for the distribution function, zgammadist
  // refuses it.
  z.mode = 0;
  EXPECT_EQ(zgammadist(&z), 1);
}

// Each point is inverted twice, from the lower tail through p and from the upper tail through q,
// with a new record each time so that no earlier result can serve as input.
TEST(ProbDist, GammaAndBetaInversions) {
  for (const auto& g : probref::kGammaQuant) {
    SCOPED_TRACE(::testing::Message() << g.p << " " << g.a);
    GammaDistRec r{};
    r.mode = PROB_MODE_INVERT_P;
    r.shape = g.a;
    r.p = g.p;
    ASSERT_EQ(zgammadist(&r), 0);
    EXPECT_CLOSE(r.x, g.xp, 1e-8, 0.0);
    GammaDistRec u{};
    u.mode = PROB_MODE_INVERT_Q;
    u.shape = g.a;
    u.q = g.p;
    ASSERT_EQ(zgammadist(&u), 0);
    EXPECT_CLOSE(u.x, g.xq, 1e-8, 0.0);
  }
  for (const auto& b : probref::kBetaQuant) {
    SCOPED_TRACE(::testing::Message() << b.p << " " << b.a << " " << b.b);
    BetaDistRec r{};
    r.mode = PROB_MODE_INVERT_P;
    r.a = b.a;
    r.b = b.b;
    r.p = b.p;
    ASSERT_EQ(zbetadist(&r), 0);
    EXPECT_CLOSE(r.x, b.xp, 1e-8, 0.0);
    BetaDistRec u{};
    u.mode = PROB_MODE_INVERT_Q;
    u.a = b.a;
    u.b = b.b;
    u.q = b.p;
    ASSERT_EQ(zbetadist(&u), 0);
    EXPECT_CLOSE(u.x, b.xq, 1e-8, 0.0);
  }
  // The bracket grows by at most a factor 3 in 70 steps: a quantile near
  // 1e-53 (shape 0.01, p = 0.3) is out of its reach.
  GammaDistRec far{};
  far.mode = PROB_MODE_INVERT_P;
  far.shape = 0.01;
  far.p = 0.3;
  EXPECT_EQ(zgammadist(&far), 1);
  BetaDistRec tiny{};
  tiny.mode = PROB_MODE_INVERT_P;
  tiny.a = 1e-13;
  tiny.b = 2.0;
  tiny.p = 0.5;
  EXPECT_EQ(zbetadist(&tiny), 1);
  // a goes back to an ordinary value, so that the small b alone causes the failure.
  tiny.a = 2.0;
  tiny.b = 0.0005;
  EXPECT_EQ(zbetadist(&tiny), 1);
}

TEST(ProbDist, InverseGaussianAndNormalDifferences) {
  for (const auto& i : probref::kInvGauss) {
    SCOPED_TRACE(::testing::Message() << i.x << " " << i.lambda);
    // Compared as logarithms, so that a tiny probability is held to its relative error and not
    // lost under an absolute tolerance.
    EXPECT_CLOSE(std::log(zinvgausscdf(i.x, i.lambda)), i.logCdf, 1e-12, 1e-14);
  }
  EXPECT_EQ(zinvgausscdf(0.0, 2.0), 0.0);
  // The series for |x - y| < 1e-4 keeps its digits where the difference of
  // two distribution values would cancel.
  for (const auto& n : probref::kNormDiff) {
    SCOPED_TRACE(::testing::Message() << n.x << " " << n.y);
    EXPECT_CLOSE(znormdiff(n.x, n.y, n.d), n.diff, 1e-13, 1e-17);
  }
}

TEST(ProbDist, NormalMixture) {
  // znormmix sorts the components in place through the record's pointers, so it gets copies of the
  // reference arrays. The vectors must outlive r, which does not own them.
  std::vector<double> w(std::begin(probref::kMixWeights), std::end(probref::kMixWeights));
  std::vector<double> m(std::begin(probref::kMixMeans), std::end(probref::kMixMeans));
  std::vector<double> s(std::begin(probref::kMixSds), std::end(probref::kMixSds));
  NormMixRec r{};
  r.n = 3;
  r.weights = w.data();
  r.means = m.data();
  r.sds = s.data();
  for (const auto& x : probref::kMix) {
    SCOPED_TRACE(x.x);
    // Mode 0 fills both log tails and the log density in one call.
    r.mode = 0;
    r.x = x.x;
    ASSERT_EQ(znormmix(&r), 0);
    EXPECT_CLOSE(r.logLower, x.logLower, 1e-13, 1e-15);
    EXPECT_CLOSE(r.logUpper, x.logUpper, 1e-13, 1e-15);
    EXPECT_CLOSE(r.logDensity, x.logDensity, 1e-13, 1e-15);
  }
  EXPECT_EQ(m[0], -1.0);  // prepared: sorted by mean
  // Bit 0 of flags marks the components as prepared; the inversions below go on with the same
  // record and its sorted arrays.
  EXPECT_NE(r.flags & 1u, 0u);
  // R's quantiles by uniroot at 1e-14.
  for (const auto& q : probref::kMixQuant) {
    SCOPED_TRACE(q.p);
    // Mode 2 inverts the lower tail from p, mode 4 the upper tail from q.
    r.mode = 2;
    r.p = q.p;
    ASSERT_EQ(znormmix(&r), 0);
    EXPECT_CLOSE(r.x, q.xp, 1e-12, 1e-13);
    r.mode = 4;
    r.q = q.p;
    ASSERT_EQ(znormmix(&r), 0);
    EXPECT_CLOSE(r.x, q.xq, 1e-12, 1e-13);
  }
  // The failure codes name the component.
  struct Case {
    double w[3], sd[3];
    int32_t code;
  };
  // A code is a base plus the zero-based index of the bad component: the weight -0.1 at index 1
  // gives 3 + 1 = 4, the deviation -2 at index 2 gives 6 + 2 = 8. Weights that are all zero single
  // out no component and give 30.
  const Case cases[] = {
      {{0.5, -0.1, 0.6}, {1, 1, 1}, 3 + 1},
      {{0.5, 0.1, 0.6}, {1, 1, -2}, 6 + 2},
      {{0.0, 0.0, 0.0}, {1, 1, 1}, 30},
  };
  for (const Case& c : cases) {
    double cw[3] = {c.w[0], c.w[1], c.w[2]}, cm[3] = {0, 1, 2}, cs[3] = {c.sd[0], c.sd[1], c.sd[2]};
    NormMixRec b{};
    b.n = 3;
    b.weights = cw;
    b.means = cm;
    b.sds = cs;
    EXPECT_EQ(znormmix(&b), c.code);
  }
}

// Callbacks for zseriessum: each writes the term or integrand at its argument through t and
// returns 0. This one and invFourth divide by k, so their sums must start at 1.
int32_t invSquares(SeriesRec*, double k, double* t) {
  *t = 1.0 / (k * k);
  return 0;
}
int32_t invFourth(SeriesRec*, double k, double* t) {
  *t = 1.0 / (k * k * k * k);
  return 0;
}
int32_t expDecay(SeriesRec*, double x, double* t) {
  *t = std::exp(-x);
  return 0;
}
int32_t sqrtRoot(SeriesRec*, double x, double* t) {
  *t = std::sqrt(x);
  return 0;
}
// Failure is reported through the record, not the return value, which stays 0. The terms are
// constant, so the sum cannot settle before k = 6 raises the flag.
int32_t failing(SeriesRec* r, double k, double* t) {
  *t = 1.0;
  if (k > 5) r->error = 1;
  return 0;
}
// Leaves the even terms exp(-2j), a geometric series with sum 1 / (1 - exp(-2)), about 1.1565. The
// cast is there because % needs an integer.
int32_t missingOdd(SeriesRec*, double k, double* t) {
  *t = static_cast<int64_t>(k) % 2 ? zmissval() : std::exp(-k);
  return 0;
}

TEST(ProbDist, SeriesAndQuadratures) {
  SeriesRec s{};
  s.mode = SERIES_INDICES;
  s.tol = 1e-15;
  s.a = 1.0;
  // With an infinite upper bound the sum has to end by its tolerance.
  s.b = HUGE_VAL;
  s.start = 1.0;
  s.fn = invFourth;
  ASSERT_EQ(zseriessum(&s), 0);
  // The terms stop near k = 8800, short of a tail of about 1 / (3 k^3).
  EXPECT_NEAR(s.sum, M_PI * M_PI * M_PI * M_PI / 90.0, 1e-12);
  EXPECT_GT(s.countAbove, 0);
  SeriesRec e{};
  e.mode = SERIES_HALFLINE;
  e.tol = 1e-15;
  e.a = 0.0;
  e.start = 1.0;
  e.factor = 1.05;
  e.fn = expDecay;
  ASSERT_EQ(zseriessum(&e), 0);
  EXPECT_NEAR(e.sum, 1.0, 1e-13);
  SeriesRec q{};
  q.mode = SERIES_INTERVAL;
  q.tol = 1e-15;
  q.a = 0.0;
  q.b = 4.0;
  q.start = 1.0;
  q.factor = 1.05;
  q.fn = sqrtRoot;
  ASSERT_EQ(zseriessum(&q), 0);
  // The integral of sqrt(x) from 0 to 4 is (2/3) 4^(3/2) = 16/3. The slope of the integrand is
  // unbounded at 0, which makes that end the hard one.
  EXPECT_NEAR(q.sum, 16.0 / 3.0, 1e-12);
  // A missing term adds nothing; the error flag fails the sum.
  SeriesRec m{};
  m.mode = SERIES_INDICES;
  m.tol = 1e-15;
  m.a = 0.0;
  m.b = HUGE_VAL;
  m.fn = missingOdd;
  ASSERT_EQ(zseriessum(&m), 0);
  EXPECT_NEAR(m.sum, 1.0 / (1.0 - std::exp(-2.0)), 1e-14);
  SeriesRec f{};
  f.mode = SERIES_INDICES;
  f.tol = 1e-15;
  f.a = 0.0;
  f.b = HUGE_VAL;
  f.fn = failing;
  EXPECT_EQ(zseriessum(&f), 1);
  // 1/k^2 needs tens of millions of terms: more than the ceiling.
  SeriesRec c{};
  c.mode = SERIES_INDICES;
  c.tol = 1e-15;
  c.a = 1.0;
  c.b = HUGE_VAL;
  c.start = 1.0;
  c.fn = invSquares;
  EXPECT_EQ(zseriessum(&c), 1);
}

// The root search alone: a target that is missing, a start below the bound.
int32_t startAtTwo(ProbInvRec* r) {
  r->x = 2.0;
  r->stepUp = 2.0;
  r->stepDown = 0.5;
  return 0;
}
// The value goes out through r->prob, the same location that held the target on entry, so a search
// overwrites the caller's target.
int32_t logistic(ProbInvRec* r) {
  *r->prob = 1.0 / (1.0 + std::exp(-(r->x - 10.0)));
  return 0;
}

TEST(ProbDist, RootSearchStatuses) {
  double p = 0.25;
  ProbInvRec r{};
  r.targetKind = 0;
  r.interpKind = 1;
  r.prob = &p;
  r.start = startAtTwo;
  r.eval = logistic;
  ASSERT_EQ(zprobinvert(&r), 0);
  // The logistic function reaches 0.25 at 10 + ln(1/3), about 8.901, well above the start at 2.
  EXPECT_NEAR(r.x, 10.0 + std::log(0.25 / 0.75), 1e-6);
  EXPECT_EQ(r.error, 0);
  EXPECT_GE(r.tol, 1.053671212772351e-08);
  double miss = zmissval();
  ProbInvRec m = ProbInvRec{};
  m.targetKind = 0;
  m.prob = &miss;
  m.start = startAtTwo;
  m.eval = logistic;
  EXPECT_EQ(zprobinvert(&m), 1);
  EXPECT_EQ(m.error, PROBINV_BAD_START);
  // The search above left its last function value in p; the target is restored because the copies
  // of r still point to it.
  p = 0.25;
  ProbInvRec b = r;
  // startAtTwo puts x at 2, below this bound, so the search stops at its start.
  b.lowerBound = 3.0;
  EXPECT_EQ(zprobinvert(&b), 1);
  EXPECT_EQ(b.error, PROBINV_BAD_START);
  ProbInvRec k = r;
  k.targetKind = 3;
  EXPECT_EQ(zprobinvert(&k), 1);
  ProbInvRec n = r;
  // A record without a place for the probability is refused with status 1.
  n.prob = nullptr;
  EXPECT_EQ(zprobinvert(&n), 1);
}

}  // namespace
