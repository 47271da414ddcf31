// Methods 2 and 3: a bracket [aLo, aHi] with values and slopes at both
// ends, a sufficient-decrease test, and a slope test scaled by lsPrec.
// Method 2 evaluates the gradient only where the decrease suffices and
// shrinks by a quadratic from values; method 3 evaluates it at every trial
// and shrinks by a cubic from values and slopes.
#include <cmath>
#include <limits>

#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"

using namespace nlpls;

namespace {

// The bracket state of one search.
struct Bracket {
  double a;
  double aLo, fLo, sLo;
  double aHi, fHi, sHi;
  double aBest, fBest;
  int32_t noChange;
};

int32_t bracketSearch(NlpState* s, bool method3) {
  const Exits ex = method3 ? Exits{0.0001, 1} : Exits{0.001, -1};
  Setup u;
  if (!setupSearch(s, u)) return failSearch(s, u, ex);
  const double sigma = u.sigma;
  const double slopeThr = s->lsPrec * u.slope0;
  const double missing = std::numeric_limits<double>::quiet_NaN();
  Bracket b{u.a, kTiny304, u.f0, u.slope0, 0.0, missing, 0.0, 0.0, u.f0, 0};
  double& a = b.a;
  const auto improved = [&] { return b.fBest < u.f0; };
  const auto canTakeBest = [&] { return b.aBest > kTiny304 && improved(); };

  for (;;) {
    const double width = b.aHi > b.aLo ? b.aHi - b.aLo : a - b.aLo;
    setPoint(s, a);
    const double aTol = stepTolerance(s, u, a);

    // A failing evaluation retreats towards the lower end, or takes the
    // best point once some trial improved.
    const auto evalFailed = [&](double fHiValue) -> int32_t {
      if (canTakeBest()) return acceptBest(s, u, ex, b.aBest);
      if (a <= u.alphaMin) return failSearch(s, u, ex);
      if (width <= aTol) return fallback(s, u, ex, u.capAll);
      b.aHi = a;
      b.fHi = fHiValue;
      a = b.aLo + 0.1 * width;
      return 2;  // next trial
    };
    const auto end = [&]() -> int32_t {
      const bool take = b.aBest > kTiny304 && (method3 ? b.fBest < u.f0 : b.fBest <= u.f0);
      return take ? acceptBest(s, u, ex, b.aBest) : failSearch(s, u, ex);
    };

    if (!evalObjective(s)) {
      const int32_t rc = evalFailed(missing);
      if (rc == 2) continue;
      return rc;
    }
    const double fa = s->f;
    const double df = fa - u.f0;
    if (fa <= b.fBest) {
      b.fBest = fa;
      b.aBest = a;
    }
    const bool tooLittle = df > a * sigma * u.slope0;
    double slope = 0.0;
    if (method3) {
      if (!evalGradient(s)) {
        const int32_t rc = evalFailed(fa);
        if (rc == 2) continue;
        return rc;
      }
    }
    if (a <= u.alphaMin || width <= aTol) return end();
    if (std::fabs(df) <= kTiny308 && b.noChange > 1) return end();

    if (tooLittle) {
      if (method3) {
        // SHRINK3: a cubic through both ends with the slope at a.
        refreshProjected(s);
        slope = slopeAtX(s);
        b.aHi = a, b.fHi = fa, b.sHi = slope;
        const double h = a - b.aLo;
        if (h <= u.tau && improved()) return acceptBest(s, u, ex, b.aBest);
        const double theta = limitTheta(cubicTheta(b.fLo, b.sLo, fa, slope, h), sigma);
        a = b.aLo + theta * h;
      } else {
        // SHRINK: the minimum of the quadratic through the lower end with
        // its slope and a.
        b.aHi = a, b.fHi = fa, b.sHi = 0.0;
        const double h = a - b.aLo;
        if (h <= u.tau && improved()) return acceptBest(s, u, ex, b.aBest);
        if (std::fabs(h * b.sLo) <= kEps14 * s->fConv) {
          if (canTakeBest()) return acceptBest(s, u, ex, b.aBest);
          return fallback(s, u, ex, u.capAll);
        }
        double theta;
        if (std::fabs(df) <= kEps14 * std::fabs(u.f0)) {
          theta = 0.25;
        } else {
          theta = limitTheta(0.5 / (1.0 + (b.fLo - fa) / (h * b.sLo)), sigma);
        }
        a = b.aLo + theta * h;
      }
      if (std::fabs(df) <= kTiny308 && s->maxProjGrad > s->gConv) b.noChange += 1;
      continue;
    }

    b.noChange = 0;
    if (!method3) {
      if (!evalGradient(s)) {
        const int32_t rc = evalFailed(fa);
        if (rc == 2) continue;
        return rc;
      }
    }
    refreshProjected(s);
    slope = slopeAtX(s);

    if (slope < slopeThr) {
      // STEEP: enough decrease, still steep: a is the new lower end.
      if (a >= s->stepLimit) return successTest(s, u, ex, a, fa);
      if (a + kTiny304 >= u.aCap) {
        if (canTakeBest()) return acceptBest(s, u, ex, b.aBest);
        return fallback(s, u, ex, u.capAll);
      }
      b.aLo = a, b.fLo = fa, b.sLo = slope;
      double next;
      const bool hiKnown = std::isfinite(b.fHi);
      if (hiKnown && (method3 ? b.aHi > a : b.sHi > 0.0)) {
        const double h = b.aHi - a;
        if (h <= u.tau && improved()) return acceptBest(s, u, ex, b.aBest);
        next = a + limitTheta(cubicTheta(fa, slope, b.fHi, b.sHi, h), sigma) * h;
      } else if (!method3 && hiKnown && b.aHi > a) {
        const double h = b.aHi - a;
        if (h <= u.tau && improved()) return acceptBest(s, u, ex, b.aBest);
        double theta = 0.5 / (1.0 + (fa - b.fHi) / (h * slope));
        if (theta > 0.8) {
          theta = 0.8;
        } else {
          theta = h <= kEps16 ? 0.6 : std::fmax(0.2, theta);
        }
        next = a + theta * h;
      } else {
        // No upper end: extrapolate, at most ten times the step.
        const double q = u.slope0 - 4.0 * df / a + 3.0 * slope;
        double inc = 9.0 * a;
        if (q > 0.0) inc = std::fmin(a * std::fmax(1.0, -slope / q), 9.0 * a);
        next = a + inc;
      }
      a = std::fmin(u.aCap, next);
      continue;
    }

    // LEVEL: enough decrease and a slope above the threshold.
    if (s->lsPrec >= 0.1) return successTest(s, u, ex, a, fa);
    if (slope <= -slopeThr) return successTest(s, u, ex, a, fa);
    // Past the minimum: a becomes the upper end.
    b.aHi = a, b.fHi = fa, b.sHi = slope;
    const double h = a - b.aLo;
    if (kEps14 * a > h && improved()) {
      if (a != b.aBest) return acceptBest(s, u, ex, b.aBest);
      return successTest(s, u, ex, a, fa);
    }
    a = b.aLo + limitTheta(cubicTheta(b.fLo, b.sLo, fa, slope, h), sigma) * h;
  }
}

}  // namespace

int32_t znlplinesrch2(NlpState* state) { return bracketSearch(state, false); }

int32_t znlplinesrch3(NlpState* state) { return bracketSearch(state, true); }
