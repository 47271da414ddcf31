// The probe around a point about to be reported optimal: coordinate
// trials, trials along the null space of the active constraints and
// seeded random trials; the best point that lowers the objective without
// raising the constraint violation is taken, refined by a line search
// when the technique's gradient shows a descent direction.
#include <algorithm>
#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpfeasible.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/postopt/znlppostopt.h"
#include "support/numeric/zrandom.h"

namespace {

constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny306 = 2.2250738585072014e-306;
constexpr double kBig = 1.7976931348623157e308;

struct Probe {
  NlpState* s;
  double viol0 = 0.0, fbest = 0.0;
  bool found = false;

  // Tests the point in x; the best one so far goes to pointWork1.
  void trial() {
    if (!nlpls::evalObjective(s)) return;
    if (!(znlpmaxviol(s) <= viol0) || !(s->f < fbest)) return;
    fbest = s->f;
    std::copy(s->x, s->x + s->n, s->pointWork1);
    found = true;
  }

  // x = xStart + t d, t from the ratio test capped at 1.
  void along(const double* d) {
    int32_t block = -1;
    znlpratiotest(s, 0, 0, s->pointWork3, d, &block, nullptr);
    for (int32_t i = 0; i < s->n; ++i) s->x[i] = s->pointWork3[i] + s->maxStep * d[i];
  }

  // Null-space direction k (element k of row i of the orthogonal factor at
  // the free variable activeIdx[i]) times c, added to d.
  void addNullDir(int32_t k, double c, double* d) const {
    const int32_t n = s->n, m = n - s->activeCount2;
    for (int32_t i = 0; i < m; ++i) d[s->activeIdx[i]] += c * s->conWork5[static_cast<int64_t>(i) * n + k];
  }
};

void scaleTo(int32_t n, double* d, double h) {
  const double dn = znorm2(n, 1, d);
  if (dn > kTiny308) {
    for (int32_t i = 0; i < n; ++i) d[i] *= h / dn;
  }
}

}  // namespace

double znlpmaxviol(NlpState* s) {
  double viol = 0.0;
  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < s->n; ++j) {
      const double x = s->x[j], l = s->lowerBound[j], u = s->upperBound[j];
      double v = 0.0;
      if (s->boundStatus != nullptr && s->boundStatus[j] == 2) {
        v = std::fabs(x - l);
      } else {
        if (l > -kBig) v = std::max(v, l - x);
        if (u < kBig) v = std::max(v, x - u);
      }
      if (std::isnan(v)) v = kBig;
      viol = std::max(viol, v);
    }
  }
  if (s->hasLinear != 0 || s->hasNonlinear != 0) viol = std::max(viol, znlprowviol(s));
  return viol;
}

int32_t znlppostopt(NlpState* s, int32_t narrow) {
  if (s->conForm == 2) znlpabort(HK_END_INTERNAL);
  const int32_t n = s->n;
  double delta = std::isfinite(s->postStep) && s->postStep > kTiny308 ? s->postStep : 0.1;
  if (narrow != 0) delta *= 0.1;
  const double h = std::sqrt(delta);

  // The objective at x, on a feasible point. A point restored at a relaxed
  // tolerance is tested at that tolerance, and only one restoration is
  // tried.
  s->evalKind = 1;
  if (s->cbFun(s) != 0) return 0;
  const bool bounded = s->hasBounds != 0 || s->hasLinear != 0;
  if (bounded) {
    if (znlpconviol(s, 1, 0, 0) != 0) {
      if (znlpfeasible(s, -1) < 0) return 0;
      s->evalKind = 1;
      if (s->cbFun(s) != 0) return 0;
      if (znlpconviol(s, 1, 0, s->relaxCount) != 0) return 0;
    }
    if (s->conForm != 0) znlpactpart(s, 1, 0, 0, nullptr, nullptr, nullptr);
  }

  Probe p{s};
  p.viol0 = znlpmaxviol(s);
  double f0;
  if (s->lastStatus == 0.0 && std::isfinite(s->f)) {
    f0 = s->f;
  } else {
    f0 = s->maximize != 0 ? -kBig : kBig;
  }
  p.fbest = f0;
  double* xs = s->pointWork3;
  std::copy(s->x, s->x + n, xs);
  const bool hasLb = s->hasBounds != 0;

  // Coordinate trials.
  for (int32_t j = 0; j < n; ++j) {
    if (hasLb && s->boundStatus[j] == 2) continue;
    const double xj = s->x[j];
    const double t = std::max(delta, delta * std::fabs(xj));
    double fwd = xj + t, bwd = xj - t;
    if (hasLb && s->upperBound[j] < kBig) fwd = std::min(fwd, s->upperBound[j]);
    if (hasLb && s->lowerBound[j] > -kBig) bwd = std::max(bwd, s->lowerBound[j]);
    if (fwd != xj) {
      s->x[j] = fwd;
      p.trial();
    }
    if (bwd != xj) {
      s->x[j] = bwd;
      p.trial();
    }
    s->x[j] = xj;
  }

  const int32_t r = n - s->activeCount1 - s->activeCount2;
  const bool nullSpace = s->hasLinear != 0 && s->conForm != 0 && r > 0;
  double* d = s->direction;
  if (!p.found && nullSpace) {
    for (int32_t k = 0; k < r; ++k) {
      std::fill(d, d + n, 0.0);
      p.addNullDir(k, delta, d);
      scaleTo(n, d, h);
      p.along(d);
      p.trial();
      for (int32_t i = 0; i < n; ++i) d[i] = -d[i];
      p.along(d);
      p.trial();
      std::copy(xs, xs + n, s->x);
    }
  }

  if (!p.found) {
    const int32_t tries = narrow != 0 ? 10 : 20;
    uint32_t seed = 3;
    for (int32_t t = 0; t < tries && !p.found; ++t) {
      if (!nullSpace) {
        for (int32_t j = 0; j < n; ++j) {
          const double sj = 2.0 * delta * (zranuni(&seed) - 0.5);
          double rj = sj * xs[j];
          if (std::fabs(rj) <= std::fabs(sj)) rj = sj;
          double xj = xs[j] + rj;
          if (hasLb) {
            const double l = s->lowerBound[j], u = s->upperBound[j];
            if (l > -kBig && u < kBig) {
              const double w = u - l;
              if (xj > u) xj = w < 10.0 ? l + 0.5 * w : u - std::max(1.0, 0.1 * std::fabs(u));
              if (xj < l) xj = w < 10.0 ? l + 0.5 * w : l + std::max(1.0, 0.1 * std::fabs(l));
            }
            if (u < kBig) xj = std::min(xj, u);
            if (l > -kBig) xj = std::max(xj, l);
          }
          s->x[j] = xj;
        }
      } else {
        std::fill(d, d + n, 0.0);
        for (int32_t k = 0; k < r; ++k) p.addNullDir(k, 2.0 * delta * (zranuni(&seed) - 0.5), d);
        scaleTo(n, d, h);
        p.along(d);
        if (znlpconviol(s, 0, 0, s->relaxCount) != 0) continue;
      }
      p.trial();
    }
  }

  if (!p.found) {
    s->f = f0;
    std::copy(xs, xs + n, s->x);
    return 0;
  }

  std::copy(s->pointWork1, s->pointWork1 + n, s->x);
  s->fPrev = f0;
  s->f = f0;
  for (int32_t i = 0; i < n; ++i) d[i] = s->x[i] - xs[i];
  if (s->secondOrderKind == 0 || s->hasNonlinear != 0) {
    s->f = p.fbest;
    return 1;
  }
  double slope = 0.0;
  for (int32_t i = 0; i < n; ++i) slope += d[i] * s->grad[i];
  const double tau = std::max(std::fabs(f0), s->fScaleMin) * s->fConv;
  const double limit = s->absFConv > tau ? s->absFConv : std::max(-0.25 * slope, tau);
  if (!(slope < -1e-8 && f0 - p.fbest <= limit)) {
    s->f = p.fbest;
    return 1;
  }

  // Refine along the direction towards the best trial point.
  if (bounded) {
    int32_t block = -1;
    znlpratiotest(s, 1, 0, xs, d, &block, nullptr);
    if (!(s->maxStep > kTiny306)) {
      s->f = f0;
      std::copy(xs, xs + n, s->x);
      return 0;
    }
  } else {
    s->maxStep = kBig;
  }
  const double par7 = s->par7, par2 = s->par2, step = s->stepSize;
  const int32_t level = s->secondOrderKind;
  s->par7 = 2.0;
  s->par2 = 1.0;
  s->stepSize = 1.0;
  s->secondOrderKind = 0;
  const int32_t rc = znlplinesrch6(s);
  s->par7 = par7;
  s->par2 = par2;
  s->stepSize = step;
  s->secondOrderKind = level;
  if (rc != 0) {
    s->f = f0;
    std::copy(xs, xs + n, s->x);
    return 0;
  }
  if (s->conForm != 0 && bounded) znlpactpart(s, 0, 0, 0, nullptr, nullptr, nullptr);
  return 1;
}
