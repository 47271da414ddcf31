// The probability library of the numerical modules against R's values
// (refs/make_prob_reference.R writes refs/prob_reference.h), and its
// statuses and sentinels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "nlp/support/zprob.h"
#include "refs/prob_reference.h"
#include "support/numeric/zlgamma.h"

namespace {

// The largest error of a family relative to its tolerance, shown once.
struct ErrorTally {
  explicit ErrorTally(const char* n) : name(n) {}
  const char* name;
  double worst = 0.0;
  std::string where;
  void add(double err, double tol, const std::string& at) {
    if (err / tol > worst) {
      worst = err / tol;
      where = at;
    }
  }
  ~ErrorTally() { std::printf("[ largest ] %s: %.3g of tolerance at %s\n", name, worst, where.c_str()); }
};

std::string at(double a, double b = NAN, double c = NAN) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.17g, %.17g, %.17g)", a, b, c);
  return buf;
}

// |got - want| within rel * |want| + abs.
void expectNear(ErrorTally& t, double got, double want, double rel, double abs, const std::string& where) {
  double err = std::fabs(got - want);
  double tol = rel * std::fabs(want) + abs;
  t.add(err, tol, where);
  EXPECT_LE(err, tol) << t.name << " at " << where << ": got " << got << " want " << want;
}

TEST(ProbNormal, CdfAndLogTailsAgainstR) {
  ErrorTally cdf{"znormcdf"}, tails{"zlognormtail"};
  for (const auto& r : probref::kNorm) {
    double want = std::exp(r.logLower);
    double upper = std::exp(r.logUpper);
    double got = znormcdf(r.x);
    // Halving is done on the exponent field, so a subnormal Phi becomes 0.
    if (want < 2.2250738585072014e-308 && got == 0.0) want = 0.0;
    // Relative in the smaller tail; 1 - Phi cannot be finer than an ulp of 1.
    double err = want <= 0.5 ? std::fabs(got - want) : std::fabs((1.0 - got) - upper);
    double tol = 1e-13 * (want <= 0.5 ? want : upper) + (want <= 0.5 ? 1e-320 : 1.2e-16);
    cdf.add(err, tol, at(r.x));
    EXPECT_LE(err, tol) << "znormcdf(" << r.x << ") = " << got;
    double lo, up, ld;
    ASSERT_EQ(zlognormtail(r.x, &lo, &up, &ld), 0) << r.x;
    expectNear(tails, lo, r.logLower, 1e-13, 1e-300, at(r.x, 0));
    expectNear(tails, up, r.logUpper, 1e-13, 1e-300, at(r.x, 1));
    expectNear(tails, ld, -0.5 * r.x * r.x - 0.9189385332046728, 1e-15, 0.0, at(r.x, 2));
  }
}

TEST(ProbNormal, ExactPoints) {
  EXPECT_EQ(znormcdf(0.0), 0.5);
  EXPECT_GT(znormcdf(-37.4), 0.0);
  EXPECT_EQ(znormcdf(-37.6403086730171), 0.0);
  EXPECT_EQ(znormcdf(-1e6), 0.0);
  EXPECT_EQ(znormcdf(1e6), 1.0);
  double lo, up, ld;
  ASSERT_EQ(zlognormtail(0.0, &lo, &up, &ld), 0);
  EXPECT_EQ(lo, std::log(0.5));
  EXPECT_EQ(up, std::log(0.5));
  // Below -10 the ratio is 1 / phi(x) alone.
  double r;
  ASSERT_EQ(znormtail(-12.0, &r), 0);
  EXPECT_DOUBLE_EQ(r, std::exp(72.0 + 0.9189385332046728));
}

TEST(ProbNormal, MillsRatioAgainstR) {
  ErrorTally t{"znormtail"};
  for (const auto& m : probref::kMills) {
    double r = 0.0;
    ASSERT_EQ(znormtail(m.x, &r), 0) << m.x;
    // R's value is a difference of two logarithms of size x^2 / 2: its own
    // error grows with x^2.
    expectNear(t, r, m.ratio, 1e-13 + 4.4e-16 * m.x * m.x, 0.0, at(m.x));
  }
  // Just below 5 the ratio comes from Phi(-x) / phi(x); both roads agree.
  double below, above;
  znormtail(5.0 - 1e-14, &below);
  znormtail(5.0, &above);
  EXPECT_NEAR(below, above, 2e-14 * above);
}

TEST(ProbBeta, AgainstR) {
  ErrorTally p{"zbetainc p"}, d{"zbetainc density"};
  for (const auto& b : probref::kBeta) {
    double got, dens;
    ASSERT_EQ(zbetainc(b.x, b.a, b.b, &got, &dens), 0) << at(b.x, b.a, b.b);
    // The computed tail carries the rounding of the log density, whose terms
    // have the size of cond; p is compared relative to itself.
    double cond = std::fabs((b.a - 1) * std::log(b.x)) + std::fabs((b.b - 1) * std::log1p(-b.x)) +
                  std::fabs(zlogbeta(b.a, b.b));
    // A tail taken as the complement of the other carries that one's
    // absolute rounding.
    double rel = 1e-13 + 2.2e-16 * cond;
    expectNear(p, got, b.p, rel, 2.2e-16 * (cond + 5.0), at(b.x, b.a, b.b));
    // The log density sums terms of size |a log x| + |b log(1 - x)|: its
    // rounding grows with them.
    double scale = std::fabs((b.a - 1) * std::log(b.x)) + std::fabs((b.b - 1) * std::log1p(-b.x)) + 1.0;
    if (dens > 0.0) {
      expectNear(d, std::log(dens), b.logDensity, 0.0, 1e-14 * scale, at(b.x, b.a, b.b));
    } else {
      EXPECT_LT(b.logDensity, -708.0) << at(b.x, b.a, b.b);
    }
  }
}

TEST(ProbBeta, LargeParametersAndTheirApproximation) {
  // The continued fraction settles here (it does on the whole range of a
  // and b), so zbetainc is exact; its normal fallback is checked alone.
  ErrorTally exact("zbetainc (6000, 200)"), approx("zbetanormapprox");
  for (const auto& b : probref::kBetaFallback) {
    double got, dens;
    ASSERT_EQ(zbetainc(b.x, b.a, b.b, &got, &dens), 0) << at(b.x, b.a, b.b);
    expectNear(exact, got, b.p, 1e-12, 1e-15, at(b.x, b.a, b.b));
    expectNear(approx, zbetanormapprox(b.x, b.a, b.b), b.p, 0.0, 1e-4, at(b.x, b.a, b.b));
  }
}

TEST(ProbGamma, AgainstR) {
  ErrorTally t("zgammainc"), n("zgammainc normal approximation"), d("zgammainc density");
  for (const auto& g : probref::kGamma) {
    double lo, up, dens;
    ASSERT_EQ(zgammainc(g.x, g.a, &lo, &up, &dens), 0) << at(g.x, g.a);
    bool approx = g.a >= 1e9 && std::fabs(g.x - g.a) <= 0.7 * std::sqrt(g.a) + 0.02 * g.a;
    // The log density sums terms of the size of cond.
    double cond = std::fabs((g.a - 1) * std::log(g.x)) + g.x + std::fabs(std::lgamma(g.a));
    double rel = approx ? 1e-12 : 1e-13 + 2.2e-16 * cond;
    ErrorTally& tally = approx ? n : t;
    if (g.lower <= g.upper)
      expectNear(tally, lo, g.lower, rel, 2.2e-16 * (cond + 5.0), at(g.x, g.a, 0));
    else
      expectNear(tally, up, g.upper, rel, 2.2e-16 * (cond + 5.0), at(g.x, g.a, 1));
    if (dens > 0.0) {
      expectNear(d, std::log(dens), g.logDensity, 0.0, 1e-14 * (cond + 1.0), at(g.x, g.a));
    } else {
      EXPECT_LT(g.logDensity, -708.0) << at(g.x, g.a);
    }
  }
}

// The series allows 2000 terms: for large shapes just below the mean it
// does not settle, and the status says so.
TEST(ProbGamma, SeriesLimitFailsWithItsStatus) {
  double lo, up, dens;
  EXPECT_EQ(zgammainc(0.999e5, 1e5, &lo, &up, &dens), 1);
  EXPECT_EQ(lo, -2.0);
  EXPECT_EQ(zgammainc(0.9e5, 1e5, &lo, &up, &dens), 0);
  EXPECT_EQ(zgammainc(1.001e5, 1e5, &lo, &up, &dens), 0);
}

TEST(ProbT, TwoSidedAgainstR) {
  ErrorTally t{"ztprob2"};
  for (const auto& r : probref::kTProb) {
    double got = ztprob2(r.t * r.t, static_cast<int32_t>(r.df));
    // The beta argument is df / (t^2 + df): where it is near 1 its
    // complement keeps only the digits of t^2 / df, and the tail's
    // elasticity (up to t^2 / 2) spreads them.
    double t2 = r.t * r.t;
    double cond = r.df / t2 * (t2 / 2 > 1.0 ? t2 / 2 : 1.0);
    expectNear(t, got, r.p, 1e-12 + 2.2e-16 * cond, 1e-300, at(r.t, r.df));
  }
}

TEST(ProbQuant, NormalAgainstR) {
  ErrorTally t{"znormquant"};
  // Near p = 0.5 the rational branch works from sqrt(-2 ln q) - 1.1774...,
  // which cancels: there the error is absolute, about an ulp of 1.
  for (const auto& q : probref::kNormQuant) expectNear(t, znormquant(q.p), q.z, 1e-13, 4.4e-16, at(q.p));
  EXPECT_DOUBLE_EQ(znormquant(0.975), 1.959963984540054);
  EXPECT_DOUBLE_EQ(znormquant(0.025), -1.959963984540054);
  EXPECT_NEAR(znormquant(1e-20), -9.262340089798408, 1e-12);
}

TEST(ProbQuant, ChiSquareWithinItsTolerance) {
  ErrorTally t{"zchi2quant in p"}, xt{"zchi2quant in x"};
  for (const auto& c : probref::kChi2Quant) {
    double x = -1.0;
    int32_t status = zchi2quant(c.p, c.df, &x);
    // At df = 1e6 the points at and below the median need zgammainc's
    // series just below the mean, which does not settle in 2000 terms.
    if (c.df == 1e6 && c.p <= 0.5) {
      EXPECT_EQ(status, 1) << at(c.p, c.df);
      continue;
    }
    ASSERT_EQ(status, 0) << at(c.p, c.df);
    // Its promise is in probability: |P(x) - p| <= 1e-7 q.
    double lo, up, dens;
    ASSERT_EQ(zgammainc(0.5 * x, 0.5 * c.df, &lo, &up, &dens), 0);
    double q = c.p > 0.5 ? 1.0 - c.p : c.p;
    expectNear(t, c.p > 0.5 ? up : lo, c.p > 0.5 ? 1.0 - c.p : c.p, 0.0, 1e-7 * q, at(c.p, c.df));
    xt.add(std::fabs(x - c.x) / c.x, 1.0, at(c.p, c.df));
  }
  double x = 0.0;
  ASSERT_EQ(zchi2quant(0.95, 1.0, &x), 0);
  EXPECT_NEAR(x, 3.841458820694124, 5e-8);
  ASSERT_EQ(zchi2quant(0.5, 2.0, &x), 0);
  EXPECT_NEAR(x, 2.0 * std::log(2.0), 1e-7);
}

TEST(ProbSupport, LogGammaAndLogBetaAgainstR) {
  ErrorTally t{"zlgamma"}, b{"zlogbeta"};
  for (const auto& g : probref::kLogGamma) {
    if (g.x <= 2.225073858507202e-308) continue;
    expectNear(t, zlgamma(g.x), g.lgamma, 1e-13, 1e-14, at(g.x));
  }
  for (const auto& l : probref::kLogBeta) expectNear(b, zlogbeta(l.a, l.b), l.lbeta, 1e-13, 1e-13, at(l.a, l.b));
}

// Statuses and sentinels, the contract with the callers.
TEST(ProbStatus, SentinelsAndStatuses) {
  double p = 7.0, d = 7.0;
  EXPECT_EQ(zbetainc(0.5, 2147483648.0, 2.0, &p, &d), 1);
  EXPECT_EQ(p, 7.0);
  EXPECT_EQ(d, 7.0);
  EXPECT_EQ(zbetainc(0.5, 2.0, 2147483648.0, &p, &d), 1);
  EXPECT_EQ(zbetainc(-0.1, 2.0, 3.0, &p, &d), -1);
  EXPECT_EQ(p, -1.0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(zbetainc(0.5, 0.0, 3.0, &p, &d), -1);
  EXPECT_EQ(zbetainc(1.5, 2.0, 3.0, &p, &d), -1);
  EXPECT_EQ(zbetainc(0.0, 2.0, 3.0, &p, &d), 0);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(zbetainc(1.0, 2.0, 3.0, &p, &d), 0);
  EXPECT_EQ(p, 1.0);
  // No exchange at (0.5, a, a): 0.5 up to the rounding of the log density.
  for (double a : {1e-10, 1e-3, 0.7, 3.0, 250.0, 1e5}) {
    ASSERT_EQ(zbetainc(0.5, a, a, &p, &d), 0) << a;
    // zlogbeta's own terms reach a ln a.
    double cond = 2.0 * std::fabs((a - 1.0) * std::log(0.5)) + std::fabs(a * std::log(a)) + std::fabs(zlogbeta(a, a)) + 2.0;
    EXPECT_NEAR(p, 0.5, 4.4e-16 * cond) << a;
  }

  EXPECT_NEAR(ztprob2(4.0, 10), 0.07338803477074, 1e-13);
  EXPECT_EQ(ztprob2(4.0, 0), -2.0);
  EXPECT_EQ(ztprob2(4.0, -3), -2.0);
  EXPECT_EQ(ztprob2(0.0, 7), 1.0);

  double lo, up;
  ASSERT_EQ(zgammainc(3.0, 0.0, &lo, &up, &d), 0);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(up, 0.0);
  ASSERT_EQ(zgammainc(0.0, 1.0, &lo, &up, &d), 0);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(d, 1.0);
  ASSERT_EQ(zgammainc(0.0, 2.0, &lo, &up, &d), 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(zgammainc(-1.0, 2.0, &lo, &up, &d), 1);
  EXPECT_EQ(lo, -2.0);
  EXPECT_EQ(up, -2.0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(zgammainc(1.0, -2.0, &lo, &up, &d), 1);

  double z = znormquant(0.5);
  EXPECT_EQ(z, 0.0);
  EXPECT_TRUE(std::signbit(z));
  EXPECT_EQ(znormquant(0.0), -37.64030867301702);
  EXPECT_EQ(znormquant(1.0), 7.941345326170997);

  double x = 5.0;
  EXPECT_EQ(zchi2quant(0.9999999999999, 3.0, &x), 1);
  EXPECT_EQ(zchi2quant(0.5, 1e14, &x), 1);
  EXPECT_EQ(zchi2quant(-0.1, 3.0, &x), 1);
  EXPECT_EQ(zchi2quant(0.5, 0.0, &x), 1);
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(zchi2quant(0.0, 3.0, &x), 0);
  EXPECT_EQ(x, 0.0);
  // The start already meets the tolerance: one evaluation.
  int32_t evaluations = 0;
  EXPECT_EQ(zchi2quantcount(0.001, 0.5, &x, &evaluations), 0);
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(zchi2quantcount(0.5, 10.0, &x, &evaluations), 0);
  EXPECT_GT(evaluations, 1);
}

}  // namespace
