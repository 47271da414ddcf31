// The line search of the Gauss-Newton technique: objective values only.
// The residuals along the line are modelled as r0 + a Jd + a^2 q, q measured
// from one trial; the quartic model's minimizers give one or two model
// steps, parabolas through the observed values refine them while each
// pass still gains much, and plain backtracking takes over when no model
// step is acceptable. Block 1 of lsModel records the residuals of the best
// point kept.
#include <algorithm>
#include <cmath>

#include "nlp/hessian/znlpinitstep.h"
#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/support/zvecblas.h"

using namespace nlpls;

namespace {

constexpr double kEta = 1.053671212772351e-08;

struct GnSearch {
  NlpState* s;
  int32_t m;
  double* block1;
  double* block2;
  double* block3;
  double f0 = 0.0, aMin = 0.0, dNorm = 0.0, slope = 0.0;

  bool accepted(double a, double fa) const { return fa - f0 <= 0.25 * slope * a || fa < 0.4 * f0; }

  bool evalAt(double a) {
    setPoint(s, a);
    const int32_t rc = s->cbFun(s);
    return rc == 0 && !(s->lastStatus != 0.0);
  }

  void saveResid() { std::copy(s->funcWork, s->funcWork + m, block1); }

  // The curvature of each residual from the trial a (lsResid at a).
  void curvatureFrom(double a) {
    for (int32_t i = 0; i < m; ++i) block3[i] = ((s->funcWork[i] - block1[i]) / a - block2[i]) / a;
  }

  // The model's step with bound b: the first candidate unless the second is
  // better and within the bound.
  void modelStep(double t0, double b, double& t, double& y) {
    double t1, y1, t2, y2;
    znlpstepcubic(s, aMin, s->maxStep, t0, &t1, &y1, &t2, &y2, block2);
    t = t1, y = y1;
    if (t1 != t2 && y1 > y2 && t2 <= b) t = t2, y = y2;
  }

  // The vertex of the parabola through (x, fx), the newest point, and (w,
  // fw), (v, fv), with the parabola's value there.
  void parabola(double x, double fx, double w, double fw, double v, double fv, double& u, double& y) const {
    const double tol = kEta / dNorm;
    if (std::fabs(v - x) < tol && std::fabs(w - x) < tol && std::fabs(w - v) < tol) {
      u = x, y = fx;
      return;
    }
    const double N = (w - x) * (w - x) * (fv - fx) - (v - x) * (v - x) * (fw - fx);
    const double D = (w - x) * (fv - fx) - (v - x) * (fw - fx);
    // Three points on a line (D = 0) have no vertex: the newest point
    // stands, which ends the refinement there.
    if (std::fabs(D) <= kTiny308 * std::fmax(1.0, std::fabs(N))) {
      u = x, y = fx;
      return;
    }
    u = std::fmin(std::fmax(aMin, x + N / (2.0 * D)), s->maxStep);
    y = fx * (u - w) * (u - v) / ((x - w) * (x - v)) + fw * (u - x) * (u - v) / ((w - x) * (w - v)) +
        fv * (u - x) * (u - w) / ((v - x) * (v - w));
  }

  int32_t finish(double a, double fa) {
    s->stepSize = a;
    s->f = fa;
    setPoint(s, a);
    std::copy(block1, block1 + m, s->funcWork);
    if (s->lsCount == 5) s->par2 = 1.0;
    return 0;
  }

  int32_t fail(int32_t rc) {
    s->stepSize = 0.0;
    std::copy(s->pointWork3, s->pointWork3 + s->n, s->x);
    return rc;
  }

  // Refinement passes from the kept points p and cur (cur the best so far,
  // lsResid its residuals) with the trial u and its prediction y.
  int32_t refine(double p, double fp, double cur, double fc, double u, double y) {
    for (;;) {
      const double thr = 0.3 * (f0 - fc);
      if (!(fc - y > thr || 0.2 * fc > m * kEta + y)) {
        saveResid();
        return finish(cur, fc);
      }
      saveResid();
      if (!evalAt(u)) return fail(-11);
      const double fu = s->f;
      if (fc - fu > thr || 0.2 * fc > fu) {
        double u2, y2;
        parabola(u, fu, cur, fc, p, fp, u2, y2);
        p = cur, fp = fc;
        cur = u, fc = fu;
        u = u2, y = y2;
        continue;
      }
      if (fu >= fc) return finish(cur, fc);
      saveResid();
      return finish(u, fu);
    }
  }

  // Backtracking by quarters from t; a plain decrease suffices.
  int32_t backtrack(double t) {
    double st = t;
    if (dNorm * st < kEta) return fail(-2);
    for (;;) {
      if (st <= aMin) return fail(-2);
      st *= 0.25;
      setPoint(s, st);
      double largest = -1.0;
      int32_t k = 0;
      for (int32_t i = 0; i < s->n; ++i) {
        const double c = std::fabs(st * s->direction[i]);
        if (c > largest) largest = c, k = i;
      }
      if (s->n > 0 && largest <= kEps14 * std::fmin(std::fabs(s->pointWork3[k]), 1.0)) return fail(-1);
      if (!evalAt(st)) return fail(-1);
      if (s->f < f0) {
        saveResid();
        return finish(st, s->f);
      }
      if (dNorm * st < kEta) return fail(-2);
    }
  }

  int32_t run() {
    s->lsCount += 1;
    saveResid();
    f0 = s->fPrev;
    aMin = std::fmin(kEps16, s->maxStep * kEps16);
    dNorm = znorm2(s->n, 1, s->direction);
    slope = slopeAtStart(s);
    if (slope > kTiny304) return fail(-1);
    if (slope > -kTiny304 || s->maxStep <= kTiny304) return finish(0.0, s->f);

    double a = std::fmax(aMin, std::fmin(znlpinitstep(s, slope), s->maxStep));
    for (int32_t k = 0; !evalAt(a);) {
      if (++k > 10) return fail(-3);
      a *= 0.25;
      if (a < kTiny304) return fail(-2);
    }
    const double fa = s->f;
    curvatureFrom(a);
    double t, y;
    modelStep(fa > f0 ? 0.0 : a, a, t, y);
    if (accepted(a, fa)) return refine(0.0, f0, a, fa, t, y);

    if (!evalAt(t)) return fail(-1);
    const double ft = s->f;
    if (accepted(t, ft) && fa < f0) {
      double u, yu;
      parabola(t, ft, a, fa, 0.0, f0, u, yu);
      return refine(a, fa, t, ft, u, yu);
    }
    if (accepted(t, ft)) {
      // Block 1 still holds the residuals at the start.
      curvatureFrom(t);
      double u, yu;
      modelStep(t, t, u, yu);
      return refine(0.0, f0, t, ft, u, yu);
    }
    return backtrack(t);
  }
};

}  // namespace

int32_t znlplsgaunew(NlpState* state) {
  const int32_t m = state->m > 0 ? state->m : 0;
  GnSearch g{state, m, state->lsModel, state->lsModel + m, state->lsModel + 2 * static_cast<int64_t>(m)};
  return g.run();
}
