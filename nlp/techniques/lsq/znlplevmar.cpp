// The Levenberg-Marquardt technique: its model set-up at a point and the
// trust-region iteration with the radius rules, the doubling from the same
// start point, the curvature test and the failure exits.
#include "nlp/calls/nlpabort.h"
#include "nlp/techniques/lsq/znlplevmar.h"

#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/zpackupd.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zsymfact.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/lsq/znlpguarddot.h"

namespace {

constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny307 = 2.2250738585072014e-307;
constexpr double kTiny306 = 2.2250738585072014e-306;
// About the square root of the largest double, so a residual norm beyond it has a square that
// overflows.
constexpr double kSqrtBig = 1.3407807929942596e154;

bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }

bool constrained(const NlpState& s) { return s.hasBounds != 0 || s.hasLinear != 0; }

// The ranges may overlap, hence memmove: model shifts the subdiagonal from 2k to n, which for n =
// 5 and k = 3 moves entries 6..8 onto 5..7.
void copy(double* to, const double* from, int32_t n) {
  if (n > 0) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

double dot(const double* a, const double* b, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// The active set after an accepted step: the constraints reached, then a
// release when any is active.
void activeAfterStep(NlpState& s) {
  const NlpConRoutines& c = znlpconroutines();
  if (c.actblock != nullptr) c.actblock(&s, 1, 0, nullptr, nullptr, nullptr);
  if (s.activeCount1 + s.activeCount2 > 0 && c.actupdate != nullptr) {
    c.actupdate(&s, 1, 0, nullptr, nullptr, nullptr);
  }
}

// Repeats evaluation and feasibility test until the point passes, then reduces, scales and
// tridiagonalizes. With withFun 1 it also sets a new trust radius; with 0 it relies on the f
// already computed at x and leaves the radius alone.
int32_t model(NlpState& s, int32_t withFun, int32_t jjModel, double* gScaled) {
  const int32_t n = s.n;
  int32_t kind = s.hessKind == HESS_DIAG ? HESS_DIAG : HESS_PACKED;
  bool evalFun = withFun == 1;
  // A point the finder could meet only at a raised tolerance is tested at
  // that tolerance; two restorations that leave it failing end the set-up.
  int32_t restorations = 0, exponent = 0;
  for (;;) {
    if (evalFun) {
      s.evalKind = 1;
      if (failed(s, s.cbFun(&s))) return -1;
      if (s.lsqFlag != 0 && !std::isfinite(s.fDecrease)) s.fDecrease = std::fabs(s.f) / 20.0;
    }
    int32_t rc;
    if (jjModel == 1) {
      s.evalKind = 3;
      rc = s.cbHes(&s);
    } else {
      const int32_t count = kind == HESS_DIAG ? n : s.nPacked;
      std::memset(s.hessStore, 0, 8 * static_cast<size_t>(count));
      // Row-wise packed storage of the lower triangle puts diagonal entry i at i(i+3)/2, so i = 0,
      // 1, 2 land at 0, 2, 5.
      for (int32_t i = 0; i < n; ++i) s.hessStore[kind == HESS_DIAG ? i : i * (i + 3) / 2] = 1.0;
      s.evalKind = 2;
      rc = s.cbGrd(&s);
    }
    if (failed(s, rc)) return -2;
    if (!constrained(s)) break;
    const NlpConRoutines& c = znlpconroutines();
    // An accepted point has already passed the violation test in the caller, so only the active
    // set moves here and no restoration is tried.
    if (withFun != 1) {
      activeAfterStep(s);
      break;
    }
    if (c.conviol(&s, 1, 0, exponent) == 0) {
      c.actpart(&s, 1, 0, 0, 0, 0, 0);
      break;
    }
    if (restorations == 2 || c.feasible(&s, -1) < 0) return -6;
    ++restorations;
    exponent = s.relaxCount;
    // The restoration may have moved x, so f has to be computed again before the derivatives.
    evalFun = true;
  }

  const int32_t k = n - s.activeCount2 - s.activeCount1;
  const bool linear = s.hasLinear != 0;
  if (!linear && s.scaling != 0) znlpscaleupd(&s, kind, n, s.hessStore);
  if (s.activeCount2 == n) {
    s.maxProjGrad = 0.0;
    s.resColMax = 0.0;
    return 0;
  }
  // Under linear constraints the reduced gradient and matrix get storage of their own, which
  // leaves hessStore intact; otherwise the reduction works in place.
  double* g = linear ? s.conWork1 : s.gradStart;
  double* H = linear ? s.hessStore3 : s.hessStore;
  znlpprojhess(&s, 1, kind, g, s.hessStore, H);
  if (k == 0) return 0;
  if (linear) {
    kind = HESS_PACKED;
    if (s.scaling != 0) znlpscaleupd(&s, HESS_PACKED, k, H);
  }

  if (withFun == 1) {
    double* v = s.techWork;
    for (int32_t i = 0; i < k; ++i) {
      const double hii = kind == HESS_DIAG ? H[i] : H[i * (i + 3) / 2];
      v[i] = std::sqrt(std::fabs(hii)) * g[i];
    }
    const double r0 = std::fmax(1.0, znorm2(k, 1, v));
    const double period = s.techLimit <= 0.0 ? 2147483647.0 : s.techLimit;
    // Before the restart period is reached the radius starts afresh from the scaled gradient. From
    // then on it grows from the old one: radius 0.5 and r0 = 3 give max(5, 3) = 5.
    s.radius = period > s.iteration ? s.par2 * r0 : std::fmax(10.0 * s.radius, r0);
  }

  *gScaled = znlpscalegrad(&s, kind, s.gradStart);

  double* w = s.techWork;
  if (kind == HESS_DIAG) {
    copy(w, H, k);
    std::memset(w + n, 0, 8 * static_cast<size_t>(k));
  } else {
    if (k == 2147483647) znlpabort(HK_END_INTERNAL);
    // The subdiagonal comes at 2k; W1 starts at n.
    zfactsing(k, H, w);
    copy(w + n, w + 2 * static_cast<int64_t>(k), k);
    // Rotates the gradient into the basis of the tridiagonal matrix. znlplmstep reads the same H
    // to rotate its step back, so H must stay untouched until the next set-up.
    znlppackupd(0, k, H, s.gradStart);
  }
  return 0;
}

}  // namespace

int32_t znlplmeval(NlpState* state, int32_t withFun, int32_t jjModel, double* gScaled) {
  const int32_t rc = model(*state, withFun, jjModel, gScaled);
  // The monitor's GCONV2 test reads the relative gradient measure here.
  state->cgMeasure = state->resColMax;
  return rc;
}

// Each pass saves xPrev, then tries steps from it until one is accepted or the radius is
// exhausted, rebuilds the model at the new point and calls the monitor. A monitor result of 0
// continues, 100 restarts at the current x, and other values normally end the run.
int32_t znlplevmar(NlpState* state) {
  NlpState& s = *state;
  const int32_t n = s.n;
  double* W2 = s.techWork + 2 * static_cast<int64_t>(n);
  double* W4 = s.techWork + 4 * static_cast<int64_t>(n);
  double* W5 = s.techWork + 5 * static_cast<int64_t>(n);
  double* W6 = s.techWork + 6 * static_cast<int64_t>(n);
  // The technique's vectors in the state's point block.
  s.gradStart = s.pointWork4;
  s.direction = s.pointWork5;

  const double tolPred = std::fmax(kTiny307, 1.110223024625157e-16 * s.gConv);
  s.nHess = s.nFun = s.nRestart = s.stepMark = 0;
  s.iteration = 0;
  s.lmMeasure = 0.0;
  s.slope = 0.0;
  copy(s.pointWork3, s.x, n);
  bool started = false;
  int32_t jjModel = 1;
  const int32_t savedScaling = s.scaling;
  const double period = s.techLimit <= 0.0 ? 2147483647.0 : s.techLimit;

  // extrap is 0 for a plain trial, 1 while a doubled radius is being tried, and -1 once doubling
  // is barred for the rest of the iteration. good counts successive iterations accepted with rho
  // above 0.4 and no change of radius on the way.
  int32_t extrap = 0, good = 0, code = 0, r = 0;
  double gScaled = 0.0, fnorm = 0.0, fnorm1 = 0.0, delta0 = 0.0, q = 0.0, gnNorm = 0.0;
  double pnorm = 0.0, gp = 0.0, factor = 1.0;
  // The state saved before a radius doubling.
  double svRadius = 0.0, svPnorm = 0.0, svLambda = 0.0, svQ = 0.0;
  int32_t svMark = 0;
  int32_t k = 0;
  bool curv = false;

  // Back to xPrev after a failed trial or model.
  const auto restore = [&] {
    s.f = s.fPrev;
    copy(s.x, s.pointWork3, n);
  };

restart:
  s.itersSinceRestart = 0;
  good = 0;
  if (s.iteration != 0) s.nRestart += 1;
  s.actChange = 0;
  {
    const int32_t rc = znlplmeval(&s, 1, jjModel, &gScaled);
    if (rc < 0 || s.lastStatus != 0.0) {
      code = rc < 0 ? rc : 1;
      goto failure;
    }
  }
  fnorm = std::sqrt(2.0 * s.f);
  // The identity model serves for one set-up only; the next one uses the Gauss-Newton matrix
  // again.
  jjModel = 1;
  if (!started) {
    started = true;
    r = s.cbIter(&s, 10);
    if (r == 100) goto restart;
    if (r != 0) return r;
  }

iteration:
  s.fPrev = s.f;
  s.ridge = 0.0;
  copy(s.pointWork3, s.x, n);
  delta0 = s.radius;
  extrap = 0;
  if (s.radius == 0.0) goto report;
  s.rho = 0.0;

step:
  if (znlplmstep(&s, gScaled, &q, &gnNorm) < 0) goto stepFailed;
  k = n - s.activeCount2 - s.activeCount1;
  // The reduced step is kept because the projection below fills direction with all n components,
  // which the trial point needs.
  copy(W2, s.direction, k);
  if (s.hasLinear == 0) {
    pnorm = znlpprojnorm(&s, 1, W2, s.direction);
    gp = znlpguarddot(n, s.grad, s.direction);
    s.maxStep = 1.0;
  } else {
    gp = znlpguarddot(k, s.conWork1, W2);
    pnorm = znlpprojnorm(&s, 1, W2, s.direction);
    s.maxStep = 1.0;
    int32_t index = -1;
    znlpratiotest(&s, 0, 0, s.pointWork3, s.direction, &index, nullptr);
    if (s.maxStep <= 1.053671212772351e-08) goto smallStep;
    // Only the part of the step up to the blocking constraint is taken, so the norm must match it:
    // maxStep 0.25 turns a norm of 8 into 2.
    pnorm *= s.maxStep;
  }

  for (int32_t i = 0; i < n; ++i) s.x[i] = s.pointWork3[i] + s.maxStep * s.direction[i];
  s.evalKind = 1;
  if (failed(s, s.cbFun(&s))) goto trialFailed;
  fnorm1 = std::sqrt(2.0 * s.f);
  if (extrap == 1 && fnorm1 > fnorm) {
    // The doubled step ends worse than xPrev: back to the step before it.
    copy(s.x, W6, n);
    s.radius = svRadius;
    pnorm = svPnorm;
    s.lambda = svLambda;
    q = svQ;
    s.stepMark = svMark;
    extrap = -1;
    // f in the state still belongs to the doubled point and must be recomputed for the x just put
    // back.
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) goto trialFailed;
    fnorm1 = std::sqrt(2.0 * s.f);
  }
  s.fDecrease = s.fPrev - s.f;

  // The ratio of actual to predicted reduction.
  if (fnorm1 >= kSqrtBig || fnorm1 >= 10.0 * fnorm) {
    factor = 0.1;
    goto shrink;
  }
  {
    const double t = 1.0 / fnorm;
    const double a = (q * t) * (q * t);
    const double ared = (1.0 - fnorm1 * t) * (1.0 + fnorm1 * t);
    // Both reductions are relative to fnorm squared; the predicted one is q^2 + lambda pnorm^2.
    // With fnorm 10, fnorm1 8, q 6, lambda 1 and pnorm 2, ared = 0.2 * 1.8 = 0.36, slope = 0.36 +
    // 0.04 = 0.40 and rho = 0.9.
    s.slope = a + s.lambda * (pnorm * t) * (pnorm * t);
    if (s.slope <= tolPred) {
      if (fnorm1 > fnorm) {
        // Nothing is predicted and the trial is worse: xPrev stands.
        restore();
        s.itersSinceRestart += 1;
        s.iteration += 1;
        goto report;
      }
      s.rho = 1.0;
      factor = 2.0;
      goto radiusUpdate;
    }
    if (fnorm1 >= fnorm) {
      // Minimizer of the parabola through both squared norms with the model's slope at xPrev. For
      // a = 0.36 and fnorm1 = 1.2 fnorm, ared = -0.44 and gamma = 0.36 / 1.16, about 0.31.
      const double gamma = -a / (ared - 2.0 * a);
      factor = gamma < 0.1 ? 0.1 : std::fmin(0.5, gamma);
      goto shrink;
    }
    s.rho = ared / s.slope;
    // Written as a negation so that a NaN ratio also shrinks the radius.
    if (!(s.rho > 0.0001)) {
      factor = 0.5;
      goto shrink;
    }
  }

  // Doubling from the same start point after a very successful step.
  if (extrap >= 0 && s.rho > 0.25 && s.fPrev - s.f >= 0.1 * s.fPrev && fnorm1 - fnorm <= 0.75 * gp &&
      s.lambda > std::fmax(1e-6, 1.1 * s.ridge) && s.maxStep >= 1.0) {
    copy(W6, s.x, n);
    svRadius = s.radius;
    svPnorm = pnorm;
    svLambda = s.lambda;
    svQ = q;
    svMark = s.stepMark;
    s.radius *= 2.0;
    extrap = 1;
    s.rho = 0.0;
    goto step;
  }

  if ((s.rho > 0.25 && s.lambda == 0.0) || (s.rho > 0.5 && good >= 3) || s.rho > 0.75) {
    factor = 2.0;
    // iteration counts finished iterations, so this applies to the second one. A Gauss-Newton norm
    // of 30 against a step of 6 gives factor 5.
    if (s.iteration == 1 && s.par2 >= 1.0 && s.rho > 1.5 && pnorm >= 1.491668147e-154 * gnNorm) {
      const double t = gnNorm / pnorm;
      factor = t < 2.0 ? 2.0 : std::fmin(10.0, t);
    }
    if (good >= 3 && s.rho > 0.5) {
      // The streak is spent when it is what lifts the factor to 3; a factor already that large
      // leaves it running.
      if (factor < 3.0) good = 0;
      factor = std::fmax(3.0, factor);
    }
  } else {
    factor = s.rho <= 0.1 ? 0.5 : 1.0;
  }

radiusUpdate:
  good = extrap == 0 && s.rho > 0.4 ? good + 1 : 0;
  // With lambda 0 the step may end far inside the region, so growth is measured from the step:
  // radius 100, pnorm 3 and factor 2 give 6, not 200.
  s.radius = factor <= 1.0 || s.lambda > 0.0 ? factor * s.radius : factor * pnorm;

  // Accept the trial point.
  s.actChange = 0;
  if (constrained(s) && znlpconroutines().conviol(&s, 0, 0, s.relaxCount) == -1) goto infeasible;
  curv = s.rho > 0.25 && factor < 2.0 && extrap == 0 && s.lambda > 1.1 * s.ridge && s.maxStep >= 1.0;
  if (curv) {
    // The set-up below overwrites the gradient, so the old one is saved for the slope comparison.
    copy(W4, s.grad, n);
    for (int32_t i = 0; i < n; ++i) W5[i] = s.x[i] - s.pointWork3[i];
  }
  s.itersSinceRestart += 1;
  s.iteration += 1;
  {
    const int32_t rc = znlplmeval(&s, 0, 1, &gScaled);
    if (rc == -6) {
      code = -6;
      goto failure;
    }
    if (rc < 0 || s.lastStatus != 0.0) goto modelFailed;
  }
  fnorm = std::sqrt(2.0 * s.f);
  // The slope along the step at the new point still below three quarters
  // of the slope at xPrev: the radius may reach twice the step.
  if (curv && 0.75 * dot(W5, W4, n) > dot(W5, s.grad, n)) s.radius = 2.0 * pnorm;

report:
  r = s.cbIter(&s, 1);
  s.radius = std::fmax(s.radius, 1e-10 * delta0);
  // The scaling was switched off for a single identity-model iteration; it is put back and the
  // model rebuilt with it.
  if (s.scaling != savedScaling) {
    s.scaling = savedScaling;
    goto restart;
  }
  if (s.itersSinceRestart >= period) goto restart;
  if (r == 0) goto iteration;
  if (r == 100) goto restart;
  return r;

shrink : {
  double rt = factor * s.radius;
  // A radius no smaller than the last step might reproduce that step, so it is cut until it falls
  // below: radius 8, pnorm 1.5 and factor 0.5 go through 4 and 2 to 1.
  while (pnorm > kTiny308 && rt > kTiny308) {
    if (rt < pnorm) {
      s.radius = rt;
      extrap = -1;
      good = 0;
      s.rho = 0.0;
      goto step;
    }
    rt *= factor;
  }
  // No shorter step is left: the trial point is not taken.
  s.radius = rt;
  goto stepFailed;
}

stepFailed:
  restore();
  s.radius *= 0.001;
  if (s.radius > kTiny306) {
    extrap = -1;
    good = 0;
    s.rho = 0.0;
    goto step;
  }
  // A restart is worthwhile only if an iteration was completed since the last one; otherwise it
  // would repeat the same set-up.
  if (s.itersSinceRestart > 0) goto restart;
  code = -5;
  goto failure;

trialFailed:
  restore();
  s.radius *= 0.1;
  if (s.radius > kTiny306) {
    extrap = -1;
    good = 0;
    s.rho = 0.0;
    goto step;
  }
  if (s.itersSinceRestart > 0) goto restart;
  code = -3;
  goto failure;

modelFailed:
  restore();
  s.radius *= 0.1;
  // The count was already raised for the step being undone, hence the comparison with 1 where the
  // other exits use 0.
  if (s.radius > kTiny306 || s.itersSinceRestart > 1) goto restart;
  code = -4;
  goto failure;

smallStep:
  s.radius *= 0.1;
  if (s.radius >= 1e-10 * delta0) {
    extrap = -1;
    good = 0;
    s.rho = 0.0;
    goto step;
  }
  // When shorter radii do not help, the direction itself is changed by dropping model and scaling.
  // If scaling is already off, the run ends here without a closing monitor call.
  if (s.scaling != 0) {
    // One iteration with the identity model and without scaling.
    s.scaling = 0;
    jjModel = 0;
    goto restart;
  }
  return -5;

infeasible:
  if (znlpconroutines().feasible(&s, -1) < 0) {
    code = -6;
    goto failure;
  }
  // The count has not yet been raised for this step, so 0 means the first step after a restart
  // left the feasible region, and the run stops instead of restarting again.
  if (s.itersSinceRestart == 0) {
    code = -5;
    goto failure;
  }
  goto restart;

failure:
  // After at least one iteration the state may hold values of another point, so they are
  // recomputed; a failure in doing so replaces the code reported.
  if (s.iteration != 0) {
    // f and the model at the current x for the report.
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) {
      code = -3;
    } else if (znlplmeval(&s, 1, jjModel, &gScaled) != 0 || s.lastStatus != 0.0) {
      code = -4;
    }
  }
  r = s.cbIter(&s, code);
  if (r == 100) goto restart;
  return r;
}
