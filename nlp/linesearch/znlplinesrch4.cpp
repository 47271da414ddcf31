// Methods 4 and 5: the objective and gradient at every trial; the step is
// extended while the objective does not rise and the slope stays negative,
// then shrunk towards the start by a safeguarded cubic through the start
// and the last trial. Method 4 extends by a cubic (at least four times the
// step), method 5 by the slope model (at most four times the step).
#include <cmath>

#include "nlp/hessian/znlpinitstep.h"
#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"

using namespace nlpls;

namespace {

constexpr double kSmallStep = 1.110223024625157e-14;

// Objective, then gradient at step b, with the slope there.
bool trialAt(NlpState* s, double b, double& fb, double& sb) {
  setPoint(s, b);
  if (!evalObjective(s)) return false;
  fb = s->f;
  if (!evalGradient(s)) return false;
  refreshProjected(s);
  sb = slopeAtX(s);
  return true;
}

int32_t extendSearch(NlpState* s, bool cubicExtension) {
  const Exits ex{0.0001, 1};
  Setup u;
  s->lsCount += 1;
  u.f0 = s->f;
  u.gmax0 = s->maxProjGrad;
  u.capAll = s->maxStep;
  u.aCap = searchCap(s);
  u.slope0 = slopeAtStart(s);
  // An uphill direction goes to the fallback rather than failing at once.
  if (u.slope0 > kTiny304) return fallback(s, u, ex, u.capAll);
  if (u.slope0 > -kTiny304 || u.aCap <= kTiny304) return failSearch(s, u, ex);
  // A failing evaluation: FAIL at a negligible step, else the fallback.
  const auto failedAt = [&](double b) {
    return b < kSmallStep ? failSearch(s, u, ex) : fallback(s, u, ex, u.capAll);
  };

  double a = znlpinitstep(s, u.slope0);
  double fa = 0.0, sa = 0.0;
  for (int32_t retries = 0;;) {
    if (trialAt(s, a, fa, sa)) break;
    if (a < kSmallStep) return failSearch(s, u, ex);
    if (++retries > 10) return fallback(s, u, ex, u.capAll);
    a *= 0.1;
    if (!(a > kTiny303)) return fallback(s, u, ex, u.capAll);
  }

  while (sa < 0.0 && fa <= u.f0) {
    if (a + kTiny304 >= u.aCap || a >= s->stepLimit) {
      double fb, sb;
      if (!trialAt(s, a, fb, sb)) return failedAt(a);
      return successTest(s, u, ex, a, s->f);
    }
    double inc;
    if (cubicExtension) {
      const double z = 3.0 * (u.f0 - fa) / a + u.slope0 + sa;
      const double v = z * z - u.slope0 * sa;
      if (v < 0.0) {
        inc = 4.0 * a;
      } else {
        const double w = std::sqrt(v);
        const double theta =
            u.slope0 < -z ? u.slope0 / (u.slope0 + z - w) : (u.slope0 + z + w) / (u.slope0 + 2.0 * z + sa);
        inc = std::fmax(4.0 * a, theta * a);
      }
    } else {
      const double q = u.slope0 - 4.0 * (fa - u.f0) / a + 3.0 * sa;
      inc = 4.0 * a;
      if (q > 0.0) inc = std::fmin(a * std::fmax(1.0, -sa / q), 4.0 * a);
    }
    a = std::fmin(u.aCap, a + inc);
    if (!trialAt(s, a, fa, sa)) return failedAt(a);
  }

  // Shrinking on [0, aHi] by the cubic through the start and aHi.
  double aHi = a, fHi = fa, sHi = sa;
  const double fMin = std::fmin(u.f0, fa);
  for (int32_t cycles = 1;; ++cycles) {
    const double z = 3.0 * (u.f0 - fHi) / aHi + u.slope0 + sHi;
    const double v = z * z - u.slope0 * sHi;
    const double w = v >= 0.0 ? std::sqrt(v) : 0.0;
    double theta =
        u.slope0 < -z ? u.slope0 / (u.slope0 + z - w) : (u.slope0 + z + w) / (u.slope0 + 2.0 * z + sHi);
    theta = theta > 0.9 ? 0.9 : std::fmax(0.1, theta);
    const double b = theta * aHi;
    double fb, sb;
    if (!trialAt(s, b, fb, sb)) return failedAt(b);
    if (fb < fMin) return successTest(s, u, ex, b, fb);
    if (fHi < u.f0) {
      double fh, sh;
      if (!trialAt(s, aHi, fh, sh)) return failedAt(aHi);
      return successTest(s, u, ex, aHi, s->f);
    }
    if (sb < 0.0 && cycles > 10 && aHi < kSmallStep) return fallback(s, u, ex, u.capAll);
    aHi = b, fHi = fb, sHi = sb;
  }
}

}  // namespace

int32_t znlplinesrch4(NlpState* state) { return extendSearch(state, true); }

int32_t znlplinesrch5(NlpState* state) { return extendSearch(state, false); }
