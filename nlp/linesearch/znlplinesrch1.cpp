// Method 1: trials at anchor + inc with the gradient at every trial; a
// one-sided slope test accepts; too little decrease shrinks the increment
// by a cubic from the anchor, and a step known to be too long is
// approached by halving the gap to it.
#include <cmath>

#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"

using namespace nlpls;

int32_t znlplinesrch1(NlpState* s) {
  const Exits ex{0.0001, 1};
  Setup u;
  if (!setupSearch(s, u)) return failSearch(s, u, ex);
  const double sigma = u.sigma;
  double anchor = 0.0, fAnchor = u.f0, sAnchor = u.slope0;
  double inc = u.a;
  double gap = 0.0;
  double aBest = 0.0, fBest = u.f0;
  int32_t noChange = 0;
  const auto canTakeBest = [&] { return aBest > kTiny304 && fBest < u.f0; };

  for (;;) {
    const double a = anchor + inc;
    setPoint(s, a);
    const double aTol = stepTolerance(s, u, a);
    bool evaluated = evalObjective(s);
    const double fa = s->f;
    if (evaluated && fa <= fBest) {
      fBest = fa;
      aBest = a;
    }
    if (evaluated) evaluated = evalGradient(s);
    if (!evaluated) {
      // A failing evaluation never reaches the fallback.
      if (canTakeBest()) return acceptBest(s, u, ex, aBest);
      if (a <= u.alphaMin || inc <= aTol) return failSearch(s, u, ex);
      gap = inc;
      inc *= 0.1;
      continue;
    }
    const double df = fa - u.f0;
    if (a <= u.alphaMin || inc <= aTol || (std::fabs(df) <= kTiny308 && noChange > 1)) {
      return canTakeBest() ? acceptBest(s, u, ex, aBest) : failSearch(s, u, ex);
    }
    refreshProjected(s);
    const double slope = slopeAtX(s);

    if (df > a * sigma * u.slope0) {
      // Too little decrease: a shorter increment from the same anchor.
      if (inc <= u.tau && fBest < u.f0) return acceptBest(s, u, ex, aBest);
      gap = inc;
      inc *= limitTheta(cubicTheta(fAnchor, sAnchor, fa, slope, inc), sigma);
      if (std::fabs(df) <= kTiny308) noChange += 1;
      continue;
    }

    noChange = 0;
    if (slope >= s->lsPrec * u.slope0) return successTest(s, u, ex, a, fa);
    if (a >= s->stepLimit) return successTest(s, u, ex, a, fa);
    if (a + kTiny304 >= u.aCap) {
      if (canTakeBest()) return acceptBest(s, u, ex, aBest);
      return fallback(s, u, ex, u.capAll);
    }
    // Still steep: the anchor moves to a.
    fAnchor = fa, sAnchor = slope, anchor = a;
    gap -= inc;
    inc = gap > 0.0 ? 0.5 * gap : 9.0 * a;
    const double q = u.slope0 - 4.0 * df / a + 3.0 * slope;
    if (q > 0.0) inc = std::fmin(a * std::fmax(1.0, -slope / q), inc);
    if (a + inc > u.aCap) inc = u.aCap - a;
  }
}
