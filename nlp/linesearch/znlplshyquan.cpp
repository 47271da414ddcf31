// The line search of the hybrid quasi-Newton least-squares technique: a
// sufficient-decrease test and a slope test scaled by lsPrec, as method 2,
// but an insufficient trial is followed by the minimizer of the quartic
// model of the residuals (each fitted by a quadratic along the line), and
// the start value is fPrev.
#include <algorithm>
#include <cmath>
#include <limits>

#include "nlp/hessian/znlpinitstep.h"
#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"

using namespace nlpls;

namespace {

struct HqSearch {
  NlpState* s;
  int32_t m;
  double* block1;
  double* block2;
  double* block3;
  double f0 = 0.0, g0 = 0.0, gmax0 = 0.0, sigma = 0.0;

  bool evalObj() {
    const int32_t rc = s->cbFun(s);
    return rc == 0 && !(s->lastStatus != 0.0);
  }
  bool evalGrd() {
    const int32_t rc = s->cbGrd(s);
    return rc == 0 && !(s->lastStatus != 0.0);
  }

  // Everything back as on entry, the residuals from block 1.
  int32_t restore(int32_t rc) {
    s->f = s->fPrev;
    s->stepSize = 0.0;
    s->maxProjGrad = gmax0;
    std::copy(s->pointWork3, s->pointWork3 + s->n, s->x);
    std::copy(s->gradStart, s->gradStart + s->n, s->grad);
    std::copy(block1, block1 + m, s->funcWork);
    return rc;
  }

  int32_t accept(double a) {
    if (s->f > f0) return restore(-5);
    if (s->lsCount == 5) s->par2 = 1.0;
    s->stepSize = a;
    return 0;
  }

  // The minimizer of the cubic through (p, fp, gp) and (q, fq, gq) as a
  // fraction of [p, q], within [sigma, 1 - sigma].
  double cubicFraction(double p, double fp, double gp, double q, double fq, double gq) const {
    return limitTheta(cubicTheta(fp, gp, fq, gq, q - p), sigma);
  }

  int32_t run() {
    s->lsCount += 1;
    f0 = s->fPrev;
    gmax0 = s->maxProjGrad;
    if (s->maxStep <= kTiny304) return restore(0);
    g0 = slopeAtStart(s);
    if (s->maxProjGrad <= s->absGConv) return restore(0);
    if (g0 > kTiny304) return restore(-1);
    if (g0 > -kTiny304) return restore(0);
    sigma = s->lsPrec < 0.2 ? 0.5 * s->lsPrec : 0.1;
    const double none = std::numeric_limits<double>::quiet_NaN();
    double a = znlpinitstep(s, g0);
    double aLo = 0.0, fLo = f0, gLo = g0;
    double aHi = s->maxStep, fHi = none, gHi = 0.0;
    double aBest = 0.0, fBest = f0;
    int32_t flat = 0;

    // The end of the search: the best point when it is no worse than the
    // start, else the code.
    const auto end = [&](int32_t k) -> int32_t {
      if (!(aBest > kTiny304 && fBest <= f0)) return restore(k);
      setPoint(s, aBest);
      if (!evalObj() || !evalGrd()) return restore(-1);
      refreshProjected(s);
      return accept(aBest);
    };

    for (;;) {
      const double w = a - aLo;
      const double tolX = kEps14 * std::fmax(1.0, a);
      setPoint(s, a);
      double relX = 0.0;
      for (int32_t i = 0; i < s->n; ++i) {
        const double xi = s->x[i], si = s->pointWork3[i];
        relX = std::fmax(relX, std::fabs(xi - si) / std::fmax(1.0, std::fmax(std::fabs(xi), std::fabs(si))));
      }
      if (!evalObj()) {
        if (w <= tolX) return end(-3);
        aHi = a;
        a = aLo + 0.5 * w;
        continue;
      }
      const double f = s->f;
      if (f <= fBest) aBest = a, fBest = f;
      const double df = f - f0;
      if (relX <= kEps16 || w <= tolX) return end(-5);
      if (std::fabs(df) <= kTiny308 && flat > 1) return end(-5);

      if (df > sigma * g0 * a) {
        // The residuals' curvature from this trial, and the quartic model.
        for (int32_t i = 0; i < m; ++i) block3[i] = ((s->funcWork[i] - block1[i]) / a - block2[i]) / a;
        const double aPref = f > fLo ? aLo : a;
        double t1, y1, t2, y2;
        znlpstepcubic(s, aLo, a, aPref, &t1, &y1, &t2, &y2, block2);
        if (t1 != t2 && y1 > y2) t1 = t2;
        const double t = aLo < t1 && t1 < a ? t1 : aLo < t2 && t2 < a ? t2 : 0.5 * (aLo + a);
        aHi = a, fHi = f, gHi = 0.0;
        a = std::fmin(a - sigma * w, std::fmax(aLo + sigma * w, t));
        if (std::fabs(df) <= kTiny308) flat += 1;
        continue;
      }
      flat = 0;
      if (!evalGrd()) {
        if (w <= tolX) return end(-3);
        aHi = a;
        a = aLo + 0.5 * w;
        continue;
      }
      refreshProjected(s);
      const double g = slopeAtX(s);
      if (g < s->lsPrec * g0) {
        // Still steep: a is the new lower end.
        if (aHi <= a + kTiny304) return end(0);
        aLo = a, fLo = f, gLo = g;
        const double h = aHi - a;
        if (gHi > 0.0) {
          a += cubicFraction(a, f, g, aHi, fHi, gHi) * h;
        } else if (!std::isfinite(fHi)) {
          const double e = g0 - 4.0 * df / a + 3.0 * g;
          double ext = 9.0 * a;
          if (e > 0.0) ext = std::fmin(9.0 * a, std::fmax(1.0, -g / e) * a);
          a = std::fmin(aHi - sigma * h, a + ext);
        } else {
          double frac = 0.5 / ((f - fHi) / (g * h) + 1.0);
          if (frac > 0.8) {
            frac = 0.8;
          } else if (h <= 1.053671212772351e-08) {
            frac = 0.6;
          } else {
            frac = std::fmax(0.2, frac);
          }
          a = std::fmin(aHi - sigma * h, a + frac * h);
        }
        continue;
      }
      if (s->lsPrec >= 0.1 || g <= -s->lsPrec * g0) return accept(a);
      // Past the minimum: a is the new upper end.
      aHi = a, fHi = f, gHi = g;
      a = aLo + cubicFraction(aLo, fLo, gLo, a, f, g) * w;
    }
  }
};

}  // namespace

int32_t znlplshyquan(NlpState* state) {
  const int32_t m = state->m > 0 ? state->m : 0;
  HqSearch h{state, m, state->lsModel, state->lsModel + m, state->lsModel + 2 * static_cast<int64_t>(m)};
  return h.run();
}
