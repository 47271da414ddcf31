/*
 * Turns a blocked direction into one that bends along the bounds: a first ratio test finds how far
 * the direction goes, trial directions are built in pointWork1, and direction itself changes only
 * when a trial is accepted.
 */
#include "nlp/hessian/znlpquadasaux.h"

#include <cmath>
#include <cstring>

#include "nlp/constraints/znlpviolation.h"
#include "nlp/nlpstate.h"

namespace {

constexpr double kNoBound = 1.7976931348623157e308;

}  // namespace

int32_t znlpquadasaux(NlpState* s, int32_t cap, double* slope) {
  s->maxStep = kNoBound;
  if (s->hasBounds == 0 && s->hasLinear == 0) return 0;
  const double* x0 = s->pointWork3;
  int32_t block = -1;
  znlpratiotest(s, cap, 0, x0, s->direction, &block, nullptr);
  if (block < 0 || s->hasLinear != 0 || s->hasBounds == 0) return 0;
  const double q = (1.0 - s->maxStep) / 4.0;
  // This means maxStep >= 0.996, too near a full step to bend. With maxStep = 0.2, q is 0.2 and
  // the trial steps are 1, 0.8, 0.6 and 0.4.
  if (q <= 0.001) return 0;
  const double tol = s->par3 * std::pow(10.0, s->relaxCount);

  double* p = s->pointWork1;
  const double steps[4] = {1.0, s->maxStep + 3.0 * q, s->maxStep + 2.0 * q, s->maxStep + q};
  for (double t : steps) {
    double sum = 0.0;
    for (int32_t i = 0; i < s->n; ++i) {
      double pi = 0.0;
      if (s->boundStatus[i] == 0) {
        pi = t * s->direction[i];
        const double y = x0[i] + pi;
        const double l = s->lowerBound[i], u = s->upperBound[i];
        if (l > -kNoBound && y - l <= (std::fabs(l) + 1.0) * tol) {
          pi = l - x0[i];
        } else if (u < kNoBound && u - y <= (std::fabs(u) + 1.0) * tol) {
          pi = u - x0[i];
        }
      }
      p[i] = pi;
      sum += pi * s->grad[i];
    }
    // For a negative *slope the trial slope must be negative as well: from -2 it has to fall below
    // -2e-8.
    if (sum < 1e-8 * *slope) {
      *slope = sum;
      std::memcpy(s->direction, p, sizeof(double) * static_cast<size_t>(s->n));
      znlpratiotest(s, cap, 0, x0, s->direction, &block, nullptr);
      return 1;
    }
  }
  return 0;
}
