/*
 * Frames a line search from set-up to exit. setupSearch fixes the start values, step limits and
 * first trial; the search then ends through acceptBest or successTest, which fall back to
 * znlplsinterp and finally to failSearch. All of them rely on pointWork3 still holding the start
 * point.
 */
#include "nlp/linesearch/lscommon.h"

#include <algorithm>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/znlpinitstep.h"
#include "nlp/linesearch/znlplinesrch.h"

namespace nlpls {

void refreshProjected(NlpState* s) { znlpprojgrad(s, 0, nullptr); }

double slopeAtStart(NlpState* s) { return znlpprojdot(s, s->dirReduced, s->conWork1, s->direction, s->gradStart); }

double slopeAtX(NlpState* s) { return znlpprojdot(s, s->dirReduced, s->conWork1, s->direction, s->grad); }

void restoreStart(NlpState* s, double f0, double gmax0) {
  s->f = f0;
  s->stepSize = 0.0;
  s->maxProjGrad = gmax0;
  // Copying the saved point restores x exactly, which subtracting the step would not; grad keeps
  // its last evaluated values.
  std::copy(s->pointWork3, s->pointWork3 + s->n, s->x);
}

bool setupSearch(NlpState* s, Setup& u) {
  s->lsCount += 1;
  u.f0 = s->f;
  u.gmax0 = s->maxProjGrad;
  u.capAll = s->maxStep;
  u.aCap = searchCap(s);
  u.slope0 = slopeAtStart(s);
  // Uphill; then no usable descent or no room: nothing is evaluated.
  if (u.slope0 > kTiny304) return false;
  if (u.slope0 > -kTiny304 || u.aCap <= kTiny304) return false;

  // The smallest step that still moves some component of x.
  constexpr double kGuard = 1.491668147e-154;
  u.alphaMin = 0.0;
  u.k = -1;
  for (int32_t i = 0; i < s->n; ++i) {
    const double si = kEps14 * std::fabs(s->pointWork3[i]);
    const double di = std::fabs(s->direction[i]);
    // Skips negligible and NaN components, and keeps si / di below about 6.7e153.
    if (!(di > std::max(kGuard, kGuard * si))) continue;
    const double r = si / di;
    if (u.k < 0 || r < u.alphaMin) {
      u.alphaMin = r;
      u.k = i;
    }
  }
  if (u.k < 0) return false;

  u.tau = s->lsPrec >= 0.1 && s->fdFlags != 0 && s->digitsF < 13.954589770191003 ? 1e-6 : 0.0;
  // Half of lsPrec, capped at 0.1: 0.1 gives 0.05, 0.5 gives 0.1.
  u.sigma = s->lsPrec > 0.2 ? 0.1 : 0.5 * s->lsPrec;
  u.a = znlpinitstep(s, u.slope0);
  return true;
}

int32_t failSearch(NlpState* s, const Setup& u, const Exits& e) {
  restoreStart(s, u.f0, u.gmax0);
  return e.failRc;
}

int32_t succeed(NlpState* s, double a, double fa) {
  if (s->lsCount == 5) s->par2 = 1.0;
  s->stepSize = a;
  s->f = fa;
  return 0;
}

int32_t fallback(NlpState* s, const Setup& u, const Exits& e, double bound) {
  // Only result 0 counts as success; even a flat point with a smaller gradient is undone by
  // failSearch.
  if (u.gmax0 > e.thr && znlplsinterp(s, u.f0, u.slope0, u.gmax0, bound) == 0) return 0;
  return failSearch(s, u, e);
}

int32_t successTest(NlpState* s, const Setup& u, const Exits& e, double a, double fa) {
  // A NaN fa fails this comparison and so reaches the fallback.
  if (a > kTiny304 && fa <= u.f0) return succeed(s, a, fa);
  return fallback(s, u, e, 10.0 * a);
}

int32_t acceptBest(NlpState* s, const Setup& u, const Exits& e, double aBest) {
  setPoint(s, aBest);
  // A failed evaluation here skips the fallback and restores the start at once.
  if (!evalObjective(s) || !evalGradient(s)) return failSearch(s, u, e);
  refreshProjected(s);
  return successTest(s, u, e, aBest, s->f);
}

}  // namespace nlpls

NlpFn znlplsinstall(int32_t lineSearch) {
  static constexpr NlpFn kMethods[] = {znlplinesrch1, znlplinesrch2, znlplinesrch3, znlplinesrch4,
                                       znlplinesrch5, znlplinesrch6, znlplinesrch7, znlplinesrch8};
  // Guards the table index: code 8 reads entry 7, while 0 or 9 would fall outside.
  if (lineSearch >= 1 && lineSearch <= 8) return kMethods[lineSearch - 1];
  return znlplinesrch2;
}
