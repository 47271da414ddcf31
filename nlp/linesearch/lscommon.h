// What the line searches share: trial points, evaluations, slopes, the
// restore after a failure and the set-up of methods 1, 2 and 3.
#pragma once

#include <cmath>
#include <cstdint>

#include "nlp/nlpstate.h"

namespace nlpls {

constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny304 = 2.2250738585072014e-304;
constexpr double kTiny303 = 2.2250738585072014e-303;
constexpr double kEps14 = 1.110223024625157e-14;
constexpr double kEps15 = 1.110223024625157e-15;
constexpr double kEps16 = 1.110223024625157e-16;

// x = xStart + a direction, component by component.
inline void setPoint(NlpState* s, double a) {
  for (int32_t i = 0; i < s->n; ++i) s->x[i] = s->pointWork3[i] + a * s->direction[i];
}

// An evaluation fails on a nonzero result or a nonzero status (NaN too).
inline bool evalObjective(NlpState* s) {
  s->evalKind = 1;
  const int32_t rc = s->cbFun(s);
  return rc == 0 && !(s->lastStatus != 0.0);
}
inline bool evalGradient(NlpState* s) {
  s->evalKind = 2;
  const int32_t rc = s->cbGrd(s);
  return rc == 0 && !(s->lastStatus != 0.0);
}

// The objective at step a; false when it failed.
inline bool objectiveAt(NlpState* s, double a) {
  setPoint(s, a);
  return evalObjective(s);
}

// Refreshes projGrad and maxProjGrad from grad.
void refreshProjected(NlpState* s);
// The slope along the direction over the free space at xStart, and at x
// (after a gradient evaluation and refreshProjected).
double slopeAtStart(NlpState* s);
double slopeAtX(NlpState* s);

// Back to the start after a failure: x = xStart, f, maxProjGrad, stepSize 0.
void restoreStart(NlpState* s, double f0, double gmax0);

// theta limited to [sigma, 1 - sigma]; a NaN becomes sigma.
inline double limitTheta(double theta, double sigma) {
  if (theta > 1.0 - sigma) return 1.0 - sigma;
  return theta >= sigma ? theta : sigma;
}

// The fraction of the bracket [p, p + h] at the minimum of the cubic through
// (p, fp) with slope sp and (p + h, fq) with slope sq.
inline double cubicTheta(double fp, double sp, double fq, double sq, double h) {
  const double z = 3.0 * (fp - fq) / h + sp + sq;
  const double v = z * z - sp * sq;
  const double w = v > 0.0 ? std::sqrt(v) : 0.0;
  return sp < -z ? sp / (sp + z - w) : (sp + z + w) / (sp + 2.0 * z + sq);
}

// The set-up shared by methods 1, 2 and 3.
struct Setup {
  double f0, slope0, gmax0, capAll, aCap;
  double alphaMin;
  int32_t k;
  double sigma, tau;
  double a;  // first trial step
};

// Counts the search and fills u; false when the search fails at once
// (uphill, flat, negligible bound, or no component able to move x).
bool setupSearch(NlpState* s, Setup& u);

// The change of a that still moves component k at step a.
inline double stepTolerance(const NlpState* s, const Setup& u, double a) {
  const double dk = std::fabs(s->direction[u.k]);
  return kEps14 * (std::fabs(s->pointWork3[u.k]) + a * dk) / dk;
}

// Step bound of this search: maxStep, or firstStepMax early in a run
// (lsCount already counted).
inline double searchCap(const NlpState* s) {
  if (s->lsCount <= s->firstStepIters) return s->firstStepMax < s->maxStep ? s->firstStepMax : s->maxStep;
  return s->maxStep;
}

// The exits of methods 1 to 5. thr: the projected gradient at the start
// above which the fallback runs; failRc: the failure result.
struct Exits {
  double thr;
  int32_t failRc;
};

// FAIL: the restore, then failRc.
int32_t failSearch(NlpState* s, const Setup& u, const Exits& e);
// SUCCESS: par2 = 1 after the fifth search; stepSize = a, f = fa.
int32_t succeed(NlpState* s, double a, double fa);
// FALLBACK with a bound on the useful step.
int32_t fallback(NlpState* s, const Setup& u, const Exits& e, double bound);
// SUCCESS TEST: a positive step no worse than the start, else the fallback.
int32_t successTest(NlpState* s, const Setup& u, const Exits& e, double a, double fa);
// ACCEPT-BEST: objective and gradient again at aBest, then the test.
int32_t acceptBest(NlpState* s, const Setup& u, const Exits& e, double aBest);

}  // namespace nlpls
