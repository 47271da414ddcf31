// The line searches on an optimizer state with stand-in callbacks: an
// objective phi(alpha) along a fixed line in R^3, every trial step
// recorded. The six test functions of More and Thuente with their starts,
// each method's own cases, failing callbacks, and the first-step rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/nlpstate.h"
#include "refs/linesearch_minimizers.h"


namespace {

constexpr double kBig = 1.7976931348623157e308;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Phi = std::function<double(double)>;

// An objective along the line x0 + alpha u (u a unit vector); the search
// direction is scale * u, so the search's step a is alpha / scale.
struct Line {
  static Line* current;
  static constexpr int n = 3;
  double u[n] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  double x0[n] = {0.5, -1.0, 2.0};
  double scale = 1.0;
  Phi phi, dphi;
  // Extra gradient across the line: adds to the projected gradient but not
  // to the slope.
  double across = 0.0;
  double held = 0.0;  // extra gradient in component 0
  std::function<bool(double)> failF, failG;  // fail at step a
  std::vector<double> trials;                // step of every objective evaluation
  int nf = 0, ng = 0;

  NlpState s{};
  double x[n], xStart[n], grad[n], gradStart[n], dir[n], dirRed[n], proj[n], resid[4];

  Line(double scale_, Phi p, Phi dp) : scale(scale_), phi(std::move(p)), dphi(std::move(dp)) {
    current = this;
    s.n = n;
    s.nPacked = 6;
    s.m = 1;
    s.x = x;
    s.pointWork3 = xStart;
    s.grad = grad;
    s.gradStart = gradStart;
    s.direction = dir;
    s.dirReduced = dirRed;
    s.conWork1 = proj;
    s.funcWork = resid;
    s.cbFun = &Line::fun;
    s.cbGrd = &Line::grd;
    s.maxStep = kBig;
    s.stepLimit = 1e20;
    s.lsPrec = 0.4;
    s.par2 = 1.0;
    s.par7 = 1.0;  // given, so the first trial is 1 while itersSinceRestart is 0
    s.fDecrease = kNaN;
    s.fConv = 2.220446049250313e-16;
    s.gConv = 1e-8;
    s.absGConv = 1e-5;
    s.secondOrderKind = 1;
    for (int i = 0; i < n; ++i) {
      x[i] = xStart[i] = x0[i];
      dir[i] = dirRed[i] = scale * u[i];
    }
    // The technique's part: f, the gradient and its projection at the start.
    s.f = phi(0.0);
    gradAt(0.0, grad);
    std::memcpy(gradStart, grad, sizeof grad);
    znlpprojgrad(&s, 0, nullptr);
  }
  ~Line() { current = nullptr; }

  double alphaOf(const double* p) const {
    double a = 0;
    for (int i = 0; i < n; ++i) a += (p[i] - x0[i]) * u[i];
    return a;
  }
  void gradAt(double alpha, double* g) const {
    const double d = dphi(alpha);
    // The across term points along (0, 1, -1)/sqrt2, orthogonal to u.
    const double w[n] = {0.0, across * std::sqrt(0.5), -across * std::sqrt(0.5)};
    for (int i = 0; i < n; ++i) g[i] = d * u[i] + w[i];
    g[0] += held;
  }
  static int32_t fun(NlpState* st) {
    Line& L = *current;
    const double alpha = L.alphaOf(st->x);
    const double a = alpha / L.scale;
    L.trials.push_back(a);
    ++L.nf;
    if (L.failF && L.failF(a)) {
      st->lastStatus = kNaN;  // a NaN status counts as a failure
      return 0;
    }
    st->lastStatus = 0.0;
    st->f = L.phi(alpha);
    return 0;
  }
  static int32_t grd(NlpState* st) {
    Line& L = *current;
    const double alpha = L.alphaOf(st->x);
    ++L.ng;
    if (L.failG && L.failG(alpha / L.scale)) {
      st->lastStatus = 1.0;
      return 0;
    }
    st->lastStatus = 0.0;
    L.gradAt(alpha, st->grad);
    return 0;
  }
  double slope0() const { return dphi(0.0) * scale; }
  // The accepted step as the search reports it and as x shows it.
  double xStep() const { return alphaOf(x) / scale; }
  bool atStart() const { return std::memcmp(x, xStart, sizeof x) == 0; }
  // Sets the gradient across the line, at the start too.
  void setAcross(double v) {
    across = v;
    gradAt(0.0, grad);
    std::memcpy(gradStart, grad, sizeof grad);
    znlpprojgrad(&s, 0, nullptr);
  }
  // Moves the line's origin (and the start) to v in every component.
  void origin(double v) {
    for (int i = 0; i < n; ++i) x0[i] = x[i] = xStart[i] = v;
  }
  void expectTrials(const std::vector<double>& want) const {
    ASSERT_GE(trials.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(trials[i], want[i], 1e-13) << "trial " << i;
  }
};
Line* Line::current = nullptr;

NlpFn method(int k) { return znlplsinstall(k); }

// ---- The More-Thuente functions ------------------------------------------------

struct TestFn {
  Phi phi, dphi;
};

TestFn mt(int k) {
  switch (k) {
    case 1: {
      const double b = 2.0;
      return {[=](double a) { return -a / (a * a + b); }, [=](double a) { return (a * a - b) / ((a * a + b) * (a * a + b)); }};
    }
    case 2: {
      const double b = 0.004;
      return {[=](double a) { return std::pow(a + b, 5) - 2 * std::pow(a + b, 4); },
              [=](double a) { return 5 * std::pow(a + b, 4) - 8 * std::pow(a + b, 3); }};
    }
    case 3: {
      const double b = 0.01, l = 39.0, c = 2 * (1 - b) / (l * M_PI);
      return {[=](double a) {
                const double p0 = a <= 1 - b ? 1 - a : a >= 1 + b ? a - 1 : (a - 1) * (a - 1) / (2 * b) + b / 2;
                return p0 + c * std::sin(l * M_PI * a / 2);
              },
              [=](double a) {
                const double d0 = a <= 1 - b ? -1.0 : a >= 1 + b ? 1.0 : (a - 1) / b;
                return d0 + (1 - b) * std::cos(l * M_PI * a / 2);
              }};
    }
    default: {
      const double b1 = k == 5 ? 0.01 : 0.001, b2 = k == 6 ? 0.01 : 0.001;
      const auto gam = [](double b) { return std::sqrt(1 + b * b) - b; };
      const double g1 = gam(b1), g2 = gam(b2);
      return {[=](double a) { return g1 * std::sqrt((1 - a) * (1 - a) + b2 * b2) + g2 * std::sqrt(a * a + b1 * b1); },
              [=](double a) {
                return -g1 * (1 - a) / std::sqrt((1 - a) * (1 - a) + b2 * b2) + g2 * a / std::sqrt(a * a + b1 * b1);
              }};
    }
  }
}

// Each method on every function from every published start: the accepted
// point satisfies the method's own acceptance test recomputed here, is no
// better than the minimizer, and the search stays short.
TEST(NlpLineSearch, MoreThuenteFunctions) {
  const double starts[] = {1e-3, 1e-1, 1e1, 1e3};
  for (int m = 1; m <= 8; ++m) {
    for (int k = 1; k <= 6; ++k) {
      for (double a0 : starts) {
        for (double prec : {0.4, 0.01}) {
          SCOPED_TRACE(testing::Message() << "method " << m << " function " << k << " start " << a0 << " lsPrec " << prec);
          TestFn t = mt(k);
          Line L(a0, t.phi, t.dphi);
          L.s.lsPrec = prec;
          const double f0 = L.s.f, s0 = L.slope0();
          const int32_t rc = method(m)(&L.s);
          ASSERT_EQ(rc, 0);
          const double a = L.s.stepSize, alpha = L.alphaOf(L.x);
          ASSERT_GT(a, 0.0);
          EXPECT_NEAR(L.xStep(), a, 1e-12 * a);
          EXPECT_EQ(L.s.f, t.phi(alpha));
          EXPECT_LE(L.s.f, f0);
          EXPECT_GE(L.s.f, kLsMinimizers[k - 1].value - 1e-12);
          EXPECT_LE(L.nf, 60);
          const double sigma = prec > 0.2 ? 0.1 : 0.5 * prec;
          const double sa = t.dphi(alpha) * a0;
          if (m <= 3) {
            // Sufficient decrease; slope at least lsPrec times the start's;
            // methods 2 and 3 with lsPrec < 0.1 also bound it from above.
            EXPECT_LE(L.s.f - f0, a * sigma * s0);
            EXPECT_GE(sa, prec * s0);
            if (m != 1 && prec < 0.1) { EXPECT_LE(std::fabs(sa), prec * std::fabs(s0)); }
          }
          if (m == 7) {
            // The two-sided test, unless the bisection ran out of room
            // (nine halvings at least after the first trial).
            const double d = f0 - L.s.f;
            const bool goldstein = d + sigma * a * s0 >= 0.0 && d + (1 - sigma) * a * s0 <= 0.0;
            EXPECT_TRUE(goldstein || L.nf >= 10) << L.nf;
          }
          if (m != 6 && m != 8) { EXPECT_EQ(L.s.grad[0], t.dphi(alpha) * L.u[0]); }
        }
      }
    }
  }
}

// With a tight precision methods 2 and 3 stop at a stationary point; on
// the unimodal functions that is the minimizer of the reference script.
TEST(NlpLineSearch, TightPrecisionFindsMinimizer) {
  for (int m : {2, 3}) {
    for (int k : {1, 2, 4, 5, 6}) {
      SCOPED_TRACE(testing::Message() << "method " << m << " function " << k);
      TestFn t = mt(k);
      Line L(1e-1, t.phi, t.dphi);
      L.s.lsPrec = 1e-3;
      ASSERT_EQ(method(m)(&L.s), 0);
      const double alpha = L.s.stepSize * 1e-1;
      // Functions 4 to 6 are nearly flat between their ends: any point
      // there is stationary, so only their values are compared.
      if (k <= 2) { EXPECT_NEAR(alpha, kLsMinimizers[k - 1].alpha, 2e-3 * kLsMinimizers[k - 1].alpha); }
      EXPECT_NEAR(L.s.f, kLsMinimizers[k - 1].value, 1e-5 * std::fabs(kLsMinimizers[k - 1].value));
    }
  }
}

// ---- The cases every method shares -------------------------------------------------

// Uphill, flat and no room: what each method returns, whether it evaluates,
// and the state it leaves.
TEST(NlpLineSearch, NoDescentNoRoom) {
  struct Case {
    const char* what;
    double slope;     // phi'(0)
    double maxStep;
    double across;    // projected gradient across the line
    int results[8];   // methods 1..8
    bool evaluates[8];
  };
  const Case cases[] = {
      {"uphill", 1.0, kBig, 0.0, {1, -1, 1, 1, 1, 1, 1, 1}, {false, false, false, true, true, false, false, false}},
      {"uphill, small gradient", 1e-5, kBig, 0.0, {1, -1, 1, 1, 1, 1, 1, 1}, {false}},
      {"flat", 0.0, kBig, 0.0, {1, -1, 1, 1, 1, 0, 0, 0}, {false}},
      {"flat, large gradient across", 0.0, kBig, 1.0, {1, -1, 1, 1, 1, 0, 0, 0}, {false}},
      {"no room", -1.0, 2.2250738585072014e-304, 0.0, {1, -1, 1, 1, 1, 0, 0, 0}, {false}},
  };
  for (const Case& c : cases) {
    for (int m = 1; m <= 8; ++m) {
      SCOPED_TRACE(testing::Message() << c.what << ", method " << m);
      const double sl = c.slope;
      Line L(1.0, [=](double a) { return 3.0 + sl * a; }, [=](double) { return sl; });
      L.setAcross(c.across);
      L.s.maxStep = c.maxStep;
      L.s.par2 = 0.5;
      const double gmax0 = L.s.maxProjGrad;
      L.s.stepSize = 7.0;
      EXPECT_EQ(method(m)(&L.s), c.results[m - 1]);
      EXPECT_EQ(L.nf > 0, c.evaluates[m - 1]);
      EXPECT_TRUE(L.atStart());
      EXPECT_EQ(L.s.f, 3.0);
      EXPECT_EQ(L.s.stepSize, 0.0);
      EXPECT_EQ(L.s.maxProjGrad, gmax0);
      EXPECT_EQ(L.s.lsCount, 1);
      EXPECT_EQ(L.s.par2, 0.5);
    }
  }
}

// A zero direction moves nothing: methods 1 to 5 fail at once, 6 to 8
// report nothing to do.
TEST(NlpLineSearch, ZeroDirection) {
  for (int m = 1; m <= 8; ++m) {
    SCOPED_TRACE(m);
    Line L(0.0, [](double a) { return (a - 1) * (a - 1); }, [](double a) { return 2 * (a - 1); });
    const int32_t rc = method(m)(&L.s);
    EXPECT_EQ(rc, m <= 5 ? (m == 2 ? -1 : 1) : 0);
    EXPECT_EQ(L.nf, 0);
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.stepSize, 0.0);
  }
}

// The installation table: 1..8 their own method, anything else method 2.
TEST(NlpLineSearch, Installation) {
  EXPECT_EQ(znlplsinstall(1), &znlplinesrch1);
  EXPECT_EQ(znlplsinstall(3), &znlplinesrch3);
  EXPECT_EQ(znlplsinstall(8), &znlplinesrch8);
  for (int code : {0, 2, 9, 11, 12, -1}) EXPECT_EQ(znlplsinstall(code), &znlplinesrch2) << code;
}

// par2 becomes 1 only when the fifth search of a run succeeds (methods 7 and
// 8 also later ones); a failing fifth search leaves it.
TEST(NlpLineSearch, FifthSearchReleasesFirstStepCap) {
  for (int m = 1; m <= 8; ++m) {
    for (int before : {3, 4, 5}) {
      for (bool fails : {false, true}) {
        SCOPED_TRACE(testing::Message() << "method " << m << " lsCount " << before << (fails ? " failing" : ""));
        Line L(1.0, [](double a) { return (a - 1) * (a - 1); }, [](double a) { return 2 * (a - 1); });
        if (fails) L.failF = [](double) { return true; };
        L.s.lsCount = before;
        L.s.par2 = 0.5;
        const int32_t rc = method(m)(&L.s);
        EXPECT_EQ(rc == 0, !fails);
        const bool released = !fails && (before == 4 || (before == 5 && (m == 7 || m == 8)));
        EXPECT_EQ(L.s.par2, released ? 1.0 : 0.5);
        EXPECT_EQ(L.s.lsCount, before + 1);
        if (fails) {
          EXPECT_TRUE(L.atStart());
          EXPECT_EQ(L.s.f, 1.0);
        }
      }
    }
  }
}

// After every failure x is xStart bit for bit, with f, maxProjGrad and the
// step restored, also when the trials moved x far away.
TEST(NlpLineSearch, FailureRestores) {
  for (int m = 1; m <= 8; ++m) {
    SCOPED_TRACE(m);
    Line L(1.0, [](double a) { return 1.0 - 1e-3 * a; }, [](double) { return -1e-3; });
    L.origin(0.1);
    L.failG = [](double) { return true; };
    L.failF = [](double a) { return a > 0.5; };
    const double gmax0 = L.s.maxProjGrad;
    EXPECT_NE(method(m)(&L.s), 0);
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.f, 1.0);
    EXPECT_EQ(L.s.stepSize, 0.0);
    EXPECT_EQ(L.s.maxProjGrad, gmax0);
    EXPECT_GT(L.nf, 0);
  }
}

// ---- Methods 1, 2 and 3 -----------------------------------------------------------

// A quadratic with lsPrec 0.4: the first trial with enough decrease and a
// slope above 0.4 slope0 is taken at once.
TEST(NlpLineSearch, QuadraticFirstTrial) {
  for (int m : {1, 2, 3}) {
    SCOPED_TRACE(m);
    Line L(0.8, [](double a) { return (a - 1) * (a - 1); }, [](double a) { return 2 * (a - 1); });
    ASSERT_EQ(method(m)(&L.s), 0);
    EXPECT_EQ(L.s.stepSize, 1.0);
    EXPECT_EQ(L.nf, 1);
    EXPECT_EQ(L.ng, 1);
  }
}

// lsPrec 0.06 and a first trial past the minimum: method 1 accepts it on
// its one-sided test; methods 2 and 3 make it the upper end and try the
// cubic step, which is the minimizer of the quadratic.
TEST(NlpLineSearch, OvershootAtSmallPrecision) {
  for (int m : {1, 2, 3}) {
    SCOPED_TRACE(m);
    Line L(1.5, [](double a) { return (a - 1) * (a - 1); }, [](double a) { return 2 * (a - 1); });
    L.s.lsPrec = 0.06;
    ASSERT_EQ(method(m)(&L.s), 0);
    if (m == 1) {
      EXPECT_EQ(L.trials.size(), 1u);
      EXPECT_EQ(L.s.stepSize, 1.0);
    } else {
      ASSERT_EQ(L.trials.size(), 2u);
      EXPECT_NEAR(L.trials[1], 2.0 / 3, 1e-13);
      EXPECT_NEAR(L.s.stepSize, 2.0 / 3, 1e-13);
    }
  }
}

// A cubic along the line with too little decrease at the first trial:
// method 3's second trial is its minimizer, from the slope at the first
// trial; method 2's quadratic from values is 0.5 of the way.
TEST(NlpLineSearch, CubicSecondTrial) {
  const Phi phi = [](double a) { return a * a * a - 3 * a; };
  const Phi dphi = [](double a) { return 3 * a * a - 3; };
  {
    Line L(3.0, phi, dphi);
    L.s.lsPrec = 0.01;
    ASSERT_EQ(znlplinesrch3(&L.s), 0);
    ASSERT_GE(L.trials.size(), 2u);
    EXPECT_NEAR(L.trials[1] * 3.0, 1.0, 1e-14);
    EXPECT_EQ(L.ng, L.nf);  // a gradient at every trial
  }
  {
    Line L(3.0, phi, dphi);
    L.s.lsPrec = 0.01;
    ASSERT_EQ(znlplinesrch2(&L.s), 0);
    ASSERT_GE(L.trials.size(), 2u);
    EXPECT_NEAR(L.trials[1] * 3.0, 0.5, 1e-14);
  }
}

// An objective falling linearly without limit: every extension multiplies
// the step by a fixed factor until stepLimit accepts it, or at maxStep the
// best point is taken.
TEST(NlpLineSearch, UnboundedLinear) {
  struct Case {
    int m;
    double factor;
    double maxStep;
    double accepted;
  };
  const Case cases[] = {
      {1, 10, kBig, 1e20}, {2, 10, kBig, 1e20}, {3, 10, kBig, 1e20}, {4, 5, kBig, std::pow(5.0, 29)},
      {5, 5, kBig, std::pow(5.0, 29)}, {2, 10, 5e3, 5e3}, {8, 2, kBig, 512}, {6, 2, kBig, 512}, {7, 0, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.m << " maxStep " << c.maxStep);
    Line L(1.0, [](double a) { return -a; }, [](double) { return -1.0; });
    L.s.maxStep = c.maxStep;
    ASSERT_EQ(method(c.m)(&L.s), 0);
    EXPECT_NEAR(L.s.stepSize, c.accepted, 1e-12 * c.accepted);
    EXPECT_NEAR(L.s.f, -c.accepted, 1e-12 * c.accepted);
    if (c.factor > 0) {
      for (size_t i = 1; i + 1 < L.trials.size() && L.trials[i] < 0.999 * c.maxStep; ++i) {
        if (L.trials[i] == L.trials[i - 1]) continue;  // an evaluation repeated at the end
        if (c.m == 6 || c.m == 8) {
          // Doubling increments: 1, 2, 4, ...
          EXPECT_NEAR(L.trials[i], 2 * L.trials[i - 1], 1e-12 * L.trials[i]) << i;
        } else {
          EXPECT_NEAR(L.trials[i], c.factor * L.trials[i - 1], 1e-9 * L.trials[i]) << i;
        }
      }
    }
  }
}

// Method 5 extends by 2 to 5 times the step, method 4 by at least 5 times,
// on an objective whose slope model asks for less.
TEST(NlpLineSearch, ExtensionFactors) {
  const Phi phi = [](double a) { return -std::log1p(a); };
  const Phi dphi = [](double a) { return -1.0 / (1.0 + a); };
  for (int m : {4, 5}) {
    SCOPED_TRACE(m);
    Line L(1e-2, phi, dphi);
    L.s.maxStep = 1e4;
    ASSERT_EQ(method(m)(&L.s), 0);
    ASSERT_GE(L.trials.size(), 3u);
    for (size_t i = 1; i < L.trials.size() && L.trials[i] > L.trials[i - 1] && L.trials[i] < 0.999e4; ++i) {
      const double r = L.trials[i] / L.trials[i - 1];
      if (m == 4) { EXPECT_GE(r, 5.0 - 1e-12) << i; }
      if (m == 5) {
        EXPECT_GE(r, 2.0 - 1e-12) << i;
        EXPECT_LE(r, 5.0 + 1e-12) << i;
      }
    }
  }
}

// Method 2 with a failing first trial: the next trial lies 0.1 of the way
// from the lower end; once a trial improved, a failure takes the best
// point (evaluated again).
TEST(NlpLineSearch, FailingCallbacksMethod2) {
  Line L(1.0, [](double a) { return (a - 1) * (a - 1); }, [](double a) { return 2 * (a - 1); });
  L.failF = [](double a) { return a > 0.5; };
  ASSERT_EQ(znlplinesrch2(&L.s), 0);
  ASSERT_EQ(L.trials.size(), 4u);
  EXPECT_NEAR(L.trials[0], 1.0, 1e-13);
  EXPECT_NEAR(L.trials[1], 0.1, 1e-13);
  EXPECT_NEAR(L.trials[2], 1.0, 1e-13);
  EXPECT_NEAR(L.trials[3], 0.1, 1e-13);
  EXPECT_NEAR(L.s.stepSize, 0.1, 1e-13);
  EXPECT_NEAR(L.s.f, 0.81, 1e-14);
}

// Method 1 never hands a failing evaluation to the fallback: a failure at
// the resolution of the step fails the search; methods 2 and 3 in the same
// place reach the last-resort search.
TEST(NlpLineSearch, FailingCallbacksOtherMethods) {
  for (int m : {1, 3, 4, 5}) {
    SCOPED_TRACE(m);
    Line L(1.0, [](double a) { return (a - 1) * (a - 1); }, [](double a) { return 2 * (a - 1); });
    L.failF = [](double a) { return a > 0.5; };
    const int32_t rc = method(m)(&L.s);
    L.expectTrials({1.0, 0.1});
    if (m <= 3) {
      // The best point, evaluated again.
      EXPECT_EQ(rc, 0);
      EXPECT_NEAR(L.s.stepSize, 0.1, 1e-13);
      EXPECT_NEAR(L.trials.back(), 0.1, 1e-13);
    } else {
      // A failing extension goes to the last-resort search, which gives up
      // on a lower value at 2t (0.1, then 0.2 from the start).
      EXPECT_EQ(rc, 1);
      EXPECT_NEAR(L.trials[L.trials.size() - 2], 0.1, 1e-13);
      EXPECT_NEAR(L.trials.back(), 0.2, 1e-13);
      EXPECT_TRUE(L.atStart());
    }
  }
}

// The fallback runs only above each method's gradient threshold: method 2
// at 0.001, methods 4 and 5 (uphill) at 0.0001.
TEST(NlpLineSearch, FallbackThresholds) {
  struct Case {
    int m;
    double slope;   // phi'(0) along the unit line
    double across;  // sets maxProjGrad
    bool fallback;
  };
  // Method 2 reaches the fallback through a bracket that promises no
  // measurable decrease (fConv huge); 4 and 5 through an uphill start.
  const Case cases[] = {
      {2, -1e-4, 2e-3, true}, {2, -1e-4, 5e-4, false}, {4, 1e-6, 2e-4, true},
      {4, 1e-6, 5e-5, false}, {5, 1e-6, 2e-4, true},   {5, 1e-6, 5e-5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.m << " across " << c.across);
    const double sl = c.slope;
    Line L(1.0, [=](double a) { return 1.0 + sl * a + a * a; }, [=](double a) { return sl + 2 * a; });
    L.setAcross(c.across);
    L.s.fConv = 1e300;
    const int32_t rc = method(c.m)(&L.s);
    const int first = c.m == 2 ? 1 : 0;  // method 2 evaluates its first trial
    EXPECT_EQ(L.nf > first, c.fallback);
    if (!c.fallback) { EXPECT_NE(rc, 0); }
  }
}

// ---- Methods 6, 7 and 8 ------------------------------------------------------------

// Method 8 retries a failing first trial at a tenth of the step; a first
// trial not below f0 is evaluated again and then at a quarter.
TEST(NlpLineSearch, Method8Retries) {
  {
    Line L(1.0, [](double a) { return (a - 0.01) * (a - 0.01); }, [](double a) { return 2 * (a - 0.01); });
    L.failF = [](double a) { return a > 0.05; };
    ASSERT_EQ(znlplinesrch8(&L.s), 0);
    ASSERT_GE(L.trials.size(), 3u);
    EXPECT_NEAR(L.trials[0], 1.0, 1e-13);
    EXPECT_NEAR(L.trials[1], 0.1, 1e-13);
    EXPECT_NEAR(L.trials[2], 0.01, 1e-13);
  }
  {
    Line L(1.0, [](double a) { return (a - 0.1) * (a - 0.1); }, [](double a) { return 2 * (a - 0.1); });
    ASSERT_EQ(znlplinesrch8(&L.s), 0);
    ASSERT_GE(L.trials.size(), 3u);
    EXPECT_NEAR(L.trials[0], 1.0, 1e-13);
    EXPECT_NEAR(L.trials[1], 1.0, 1e-13);
    EXPECT_NEAR(L.trials[2], 0.25, 1e-13);
    EXPECT_LE(L.s.f, 0.01);
  }
}

// Method 8's reduction ends when the objective stays above f0 down to a
// negligible step (here it no longer gives f0 at the start).
TEST(NlpLineSearch, Method8ReductionEnds) {
  Line L(1.0, [](double a) { return 2.0 + a * a; }, [](double a) { return 2 * a - 1.0; });
  L.s.f = 1.0;
  EXPECT_EQ(znlplinesrch8(&L.s), 1);
  EXPECT_LT(L.nf, 600);
  EXPECT_TRUE(L.atStart());
  EXPECT_EQ(L.s.f, 1.0);
}

// Method 6 with a first trial not below f0: the golden pair of [0, a0]
// next; the parabola only when the left point of the final pair is
// strictly better.
TEST(NlpLineSearch, Method6GoldenPair) {
  for (int deriv : {1, 0}) {
    SCOPED_TRACE(deriv);
    Line L(1.0, [](double a) { return 1.0 + (a - 0.3) * (a - 0.3) - 0.09; }, [](double a) { return 2 * (a - 0.3); });
    L.s.secondOrderKind = deriv;
    ASSERT_EQ(znlplinesrch6(&L.s), 0);
    ASSERT_GE(L.trials.size(), 3u);
    EXPECT_NEAR(L.trials[0], 1.0, 1e-13);
    EXPECT_NEAR(L.trials[1], 0.3819660112501051, 1e-13);
    EXPECT_NEAR(L.trials[2], 0.6180339887498949, 1e-13);
    EXPECT_LT(L.s.f, 1.0);
    if (deriv == 0) { EXPECT_EQ(L.ng, 0); }
  }
}

// Method 7: a first trial too long bisects [0, a0]; after one expansion to
// 5 a0 that is too long, [a0, 5 a0].
TEST(NlpLineSearch, Method7Brackets) {
  {
    Line L(1.0, [](double a) { return (a - 0.3) * (a - 0.3); }, [](double a) { return 2 * (a - 0.3); });
    ASSERT_EQ(znlplinesrch7(&L.s), 0);
    ASSERT_GE(L.trials.size(), 2u);
    EXPECT_NEAR(L.trials[0], 1.0, 1e-13);
    EXPECT_NEAR(L.trials[1], 0.5, 1e-13);
  }
  {
    // Steep down to 2, then rising fast: 1 is short, 5 too long.
    Line L(1.0, [](double a) { return a <= 2 ? -a : -2 + 10 * (a - 2) * (a - 2); },
           [](double a) { return a <= 2 ? -1.0 : 20 * (a - 2); });
    ASSERT_EQ(znlplinesrch7(&L.s), 0);
    ASSERT_GE(L.trials.size(), 3u);
    EXPECT_NEAR(L.trials[0], 1.0, 1e-13);
    EXPECT_NEAR(L.trials[1], 5.0, 1e-13);
    EXPECT_NEAR(L.trials[2], 3.0, 1e-13);
  }
}

// Method 7's bisection ends: an objective that is NaN with a good status,
// and one worse than the start everywhere, fail with the restore instead
// of halving for ever.
TEST(NlpLineSearch, Method7BisectionEnds) {
  {
    Line L(1.0, [](double a) { return a == 0 ? 1.0 : kNaN; }, [](double) { return -1.0; });
    L.s.f = 1.0;
    EXPECT_EQ(znlplinesrch7(&L.s), 1);
    EXPECT_LT(L.nf, 80);
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.f, 1.0);
  }
  {
    // From the origin, so that x moves at every halving down to 2^-200.
    Line L(1.0, [](double a) { return a == 0 ? 1.0 : 2.0; }, [](double) { return -1.0; });
    L.origin(0.0);
    EXPECT_EQ(znlplinesrch7(&L.s), 1);
    EXPECT_EQ(L.nf, 1 + 200);
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.stepSize, 0.0);
  }
}

// ---- Bounds and linear rows ---------------------------------------------------------

// Variable 0 held at a bound: slopes run over the free variables only, so
// its large gradient component does not count. The quadratic's minimum
// along the line is the first trial, accepted at once; counted over all
// components the slope there would still be steep.
TEST(NlpLineSearch, SlopesOverFreeVariables) {
  for (int m : {1, 2, 3}) {
    SCOPED_TRACE(m);
    Line L(1.0, [](double a) { return (a - 1) * (a - 1); }, [](double a) { return 2 * (a - 1); });
    int32_t status[3] = {1, 0, 0};
    int32_t order[3] = {1, 2, 0};
    L.s.hasBounds = 1;
    L.s.boundStatus = status;
    L.s.activeIdx = order;
    L.s.activeCount2 = 1;
    L.held = -100.0;
    L.setAcross(0.0);
    EXPECT_EQ(L.s.maxProjGrad, 2.0 * 2 / 3);
    ASSERT_EQ(method(m)(&L.s), 0);
    EXPECT_EQ(L.nf, 1);
    EXPECT_EQ(L.s.stepSize, 1.0);
  }
}

// One active linear row: the slopes are dirReduced'(Z'g) over the null
// space Z of the row (from the orthogonal factor in conWork5), and every
// trial stays on the row.
TEST(NlpLineSearch, SlopesInTheNullSpace) {
  for (int m = 1; m <= 8; ++m) {
    SCOPED_TRACE(m);
    // Row (1, 1, 0)/sqrt2 active; Z = [(1, -1, 0)/sqrt2, (0, 0, 1)], the
    // row itself as Q's third column (rows of Q by free position).
    const double r = std::sqrt(0.5);
    double Q[9] = {r, 0, r, -r, 0, r, 0, 1, 0};
    int32_t order[3] = {0, 1, 2};
    int32_t status[3] = {0, 0, 0};
    Line L(1.0, [](double a) { return (a - 1) * (a - 1); }, [](double a) { return 2 * (a - 1); });
    // The line along Z p, p = (0.6, 0.8).
    const double d[3] = {0.6 * r, -0.6 * r, 0.8};
    for (int i = 0; i < 3; ++i) L.u[i] = L.dir[i] = d[i];
    L.s.hasLinear = 1;
    L.s.technique = TECH_QUANEW;
    L.s.activeCount1 = 1;
    L.s.activeIdx = order;
    L.s.boundStatus = status;
    L.s.conWork5 = Q;
    L.dirRed[0] = 0.6;
    L.dirRed[1] = 0.8;
    L.dirRed[2] = 0.0;
    L.setAcross(0.0);
    EXPECT_NEAR(L.s.maxProjGrad, 2.0 * 0.8, 1e-15);
    const double row0 = L.x[0] + L.x[1];
    ASSERT_EQ(method(m)(&L.s), 0);
    EXPECT_NEAR(L.x[0] + L.x[1], row0, 1e-15);
    EXPECT_LE(L.s.f, 1.0);
    if (m <= 3) {
      EXPECT_EQ(L.nf, 1);
      EXPECT_EQ(L.s.stepSize, 1.0);
    }
  }
}

// ---- The last-resort search -----------------------------------------------------

TEST(NlpLineSearch, LastResortSearch) {
  // No room: nothing is evaluated.
  {
    Line L(1.0, [](double a) { return -a; }, [](double) { return -1.0; });
    EXPECT_EQ(znlplsinterp(&L.s, 0.0, -1.0, 1.0, 0.0), -1);
    EXPECT_EQ(L.nf, 0);
  }
  // Lower at t and lower still at 2t: given up after two evaluations.
  {
    Line L(1.0, [](double a) { return -a; }, [](double) { return -1.0; });
    EXPECT_EQ(znlplsinterp(&L.s, 0.0, -1.0, 1.0, 1.0), -2);
    EXPECT_EQ(L.nf, 2);
    L.expectTrials({0.1, 0.2});
  }
  // A parabola through 0, t and 2t finds the minimum of a quadratic.
  {
    Line L(1.0, [](double a) { return (a - 0.15) * (a - 0.15); }, [](double a) { return 2 * (a - 0.15); });
    EXPECT_EQ(znlplsinterp(&L.s, L.s.f, L.slope0(), 1.0, 1.0), 0);
    EXPECT_NEAR(L.s.stepSize, 0.15, 1e-13);
    EXPECT_EQ(L.ng, 1);
  }
  // A large value at the first trial: the next trial is 0.001 t.
  {
    Line L(1.0, [](double a) { return 1.0 + 2e4 * a; }, [](double) { return 2e4; });
    EXPECT_EQ(znlplsinterp(&L.s, 1.0, -1.0, 1.0, 1.0), -1);
    L.expectTrials({0.1, 1e-4, 1e-5});
  }
  // A constant objective: the slope bisection takes the point where the
  // slope vanishes (1: no decrease), or gives up when the slope only falls.
  {
    Line L(1.0, [](double) { return 5.0; }, [](double a) { return a - 0.05; });
    const double g0 = L.s.maxProjGrad;
    EXPECT_EQ(znlplsinterp(&L.s, 5.0, -0.05, g0, 1.0), 1);
    EXPECT_NEAR(L.s.stepSize, 0.05, 1e-13);
    EXPECT_LT(L.s.maxProjGrad, g0);
  }
  {
    Line L(1.0, [](double) { return 5.0; }, [](double a) { return -0.05 - a; });
    EXPECT_EQ(znlplsinterp(&L.s, 5.0, -0.05, L.s.maxProjGrad, 1.0), -2);
  }
  // Evaluations failing down to the smallest step.
  {
    Line L(1.0, [](double a) { return -a; }, [](double) { return -1.0; });
    L.origin(0.0);
    L.failF = [](double) { return true; };
    EXPECT_EQ(znlplsinterp(&L.s, 0.0, -1.0, 1.0, 1.0), -3);
    EXPECT_EQ(L.s.lsCount, 0);
  }
}

}  // namespace
