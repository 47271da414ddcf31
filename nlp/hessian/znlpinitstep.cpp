#include "nlp/hessian/znlpinitstep.h"

#include <algorithm>
#include <cmath>

#include "nlp/nlpstate.h"

namespace {

constexpr double kHalfEps = 1.110223024625157e-16;
constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kHuge = 1.7976931348623157e308;
constexpr double kMove = 1e-8;

// A value whose exponent bits are all ones (NaN, missing, infinity).
bool missing(double v) { return !std::isfinite(v); }

}  // namespace

double znlpinitstep(NlpState* s, double slope) {
  double a;
  if (missing(s->par7)) {
    // From the decrease of the previous iteration: a quadratic model with
    // that decrease puts the minimum near 2 * decrease / |slope|.
    const double e = missing(s->fDecrease) ? 0.0 : std::fabs(s->fDecrease);
    const double g = std::fabs(slope);
    a = g >= std::max(100.0 * e, 1.0) * kHalfEps ? 2.5 * e / g : 1.0;
    a = std::clamp(a, 0.1, 10.0);
  } else {
    a = s->itersSinceRestart != 0 ? std::min(s->par7 * s->stepSize, 1.0) : 1.0;
  }
  if (!(s->itersSinceRestart >= 2 && s->lsCount > 5)) a = std::min(a, s->par2);
  if (s->lsCount <= s->firstStepIters) a = std::min(a, s->firstStepMax);

  // The step must move some component by a relative 1e-8.
  double least = kHuge;
  for (int32_t i = 0; i < s->n; ++i) {
    const double si = std::max(std::fabs(s->pointWork3[i]), 1.0);
    const double di = std::fabs(s->direction[i]);
    if (di <= si * kTiny) continue;
    if (a * di >= kMove * si) return std::min(a, s->maxStep);
    least = std::min(least, kMove * si / di);
  }
  return std::min(std::max(least, a), s->maxStep);
}
