// The last-resort step search: any step that lowers the objective, refined
// by one parabola; on a flat stretch a point with a smaller projected
// gradient, found by bisection on the slope.
#include <algorithm>
#include <cmath>

#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"

using namespace nlpls;

namespace {

constexpr double kIntervalTol = 1.053671212772351e-08;

// x at step t moves away from xStart: some component by a relative
// 1.1e-15, and the largest move is above the absolute guard.
bool xChanges(const NlpState* s) {
  bool relative = false;
  double largest = 0.0;
  for (int32_t i = 0; i < s->n; ++i) {
    const double d = std::fabs(s->x[i] - s->pointWork3[i]);
    if (d >= kEps15 * std::fabs(s->pointWork3[i])) relative = true;
    largest = std::max(largest, d);
  }
  return relative && largest > kTiny304;
}

// Objective and gradient at x, the projected gradient refreshed.
bool bothAtX(NlpState* s) {
  if (!evalObjective(s) || !evalGradient(s)) return false;
  refreshProjected(s);
  return true;
}

// The flat stretch at t: a point with a smaller projected gradient.
int32_t flatSearch(NlpState* s, double t, double f0, double slope0, double gmax0) {
  for (;;) {
    if (t <= kTiny304) return -2;
    setPoint(s, t);
    if (evalObjective(s) && evalGradient(s)) break;
    t *= 0.5;
  }
  refreshProjected(s);
  const double g1 = s->maxProjGrad;
  const double s1 = slopeAtX(s);
  if (s1 <= slope0) return -2;
  double gBest = gmax0, tBest = 0.0;
  if (g1 < gmax0) gBest = g1, tBest = t;

  if (!(g1 <= s->absGConv || s1 < 0.0)) {
    // Bisection for a zero of the slope on [0, t].
    double lo = 0.0, sLo = slope0, hi = t, sHi = s1;
    for (;;) {
      const double mid = 0.5 * (lo + hi);
      setPoint(s, mid);
      if (hi - lo <= kIntervalTol * mid) break;
      if (!evalObjective(s) || s->f > f0) return -2;
      if (!evalGradient(s)) return -2;
      refreshProjected(s);
      const double gm = s->maxProjGrad;
      const double sm = slopeAtX(s);
      if (gm < gBest) gBest = gm, tBest = mid;
      if (gm <= s->absGConv || sm < sLo || sm > sHi) break;
      if (sm >= 0.0) {
        hi = mid;
        sHi = sm;
      } else {
        lo = mid;
        sLo = sm;
      }
    }
  }
  if (gBest >= gmax0) return -2;
  s->stepSize = tBest;
  setPoint(s, tBest);
  if (!bothAtX(s)) return -2;
  return s->f >= f0 ? 1 : 0;
}

}  // namespace

int32_t znlplsinterp(NlpState* s, double f0, double slope0, double gmax0, double bound) {
  double t = 0.1 * std::min(bound, 1.0);
  for (;;) {
    // Phase A: a step that evaluates and does not raise the objective.
    setPoint(s, t);
    if (s->n < 1 || !xChanges(s) || t <= kTiny304) return -1;
    if (!evalObjective(s)) {
      if (t <= kEps15) return -3;
      t *= 0.1;
      continue;
    }
    const double fT = s->f;
    if (fT == f0) return flatSearch(s, t, f0, slope0, gmax0);
    if (!(fT < f0)) {
      t *= 0.001 * fT > f0 ? 0.001 : 0.01 * fT > f0 ? 0.01 : 0.1;
      continue;
    }

    // Phase B: lower at t; one parabola through 0, t and 2t.
    setPoint(s, 2.0 * t);
    if (!evalObjective(s)) {
      if (t <= kEps15) return -3;
      t *= 0.1;
      continue;
    }
    const double f2 = s->f;
    if (f2 < fT) return -2;
    const double q = f0 - 2.0 * fT + f2;
    const double sq = std::fabs(q) <= kTiny304 ? 0.0 : 0.5 * t * (3.0 * f0 - 4.0 * fT + f2) / q;
    double u = t;
    bool atU = false;
    if (sq > kTiny304 && sq < 2.0 * t) {
      setPoint(s, sq);
      if (xChanges(s) && evalObjective(s) && s->f < fT) {
        u = sq;
        atU = true;
      }
    }
    if (!atU) {
      setPoint(s, t);
      if (!evalObjective(s)) return -1;
    }
    if (evalGradient(s)) {
      refreshProjected(s);
      s->stepSize = u;
      return 0;
    }
    if (u <= kEps15) return -3;
    t = 0.1 * u;
  }
}
