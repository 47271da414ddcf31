// The constrained search on objective values alone: a step is acceptable
// when the objective stays at or below its start value and the largest
// violation of the linear rows and nonlinear constraints does not exceed
// maxConViol, the violation of the current point. Increments grow fourfold;
// a rejected trial is reduced by the golden ratio.
#include <algorithm>
#include <cmath>

#include "nlp/hessian/znlpinitstep.h"
#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"

using namespace nlpls;

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kShrink = 0.6180339887498949;

struct ViolSearch {
  NlpState* s;
  double f0 = 0.0, viol0 = 0.0, aMax = 0.0, tolA = 0.0;
  double fa = 0.0, viol = 0.0;  // the last successful trial
  int32_t count = 0;

  // The objective and the violation at step a; false when the objective failed.
  bool eval(double a) {
    if (!objectiveAt(s, a)) return false;
    fa = s->f;
    viol = znlprowviol(s);
    return true;
  }
  bool acceptable() const { return fa <= f0 && viol <= viol0; }

  int32_t fail() {
    s->f = f0;
    s->stepSize = 0.0;
    s->maxConViol = viol0;
    std::copy(s->pointWork3, s->pointWork3 + s->n, s->x);
    return 1;
  }

  int32_t accept(double a, double value) {
    s->f = value;
    s->stepSize = a;
    setPoint(s, a);
    const double v = znlprowviol(s);
    if (value > f0 || !(v <= viol0)) return fail();
    s->maxConViol = v;
    if (s->lsCount >= 5) s->par2 = 1.0;
    return 0;
  }

  // Golden reduction from the trial t until a trial is acceptable.
  int32_t reduce(double t) {
    for (;;) {
      while (!eval(t)) {
        t *= 0.1;
        if (t < kTiny304) return fail();
      }
      if (acceptable()) return accept(t, fa);
      if (t <= tolA || count > 10) return fail();
      count += 1;
      t *= kShrink;
    }
  }

  int32_t run() {
    s->lsCount += 1;
    f0 = s->f;
    viol0 = s->maxConViol;
    aMax = searchCap(s);
    if (aMax <= kTiny304) {
      s->stepSize = 0.0;
      return 0;
    }
    const double alpha0 = znlpinitstep(s, 0.0);
    tolA = 1e-8 * alpha0;
    double a = alpha0;
    while (!eval(a)) {
      a *= 0.1;
      if (a < kTiny304) return fail();
    }
    // A rejected first trial starts the reduction below it, as a rejected
    // expansion trial does from the start point.
    if (!acceptable()) return reduce(kShrink * a);
    if (a >= 0.9 * aMax) return accept(a, fa);

    double inc = a, aLast = a, fLast = fa, aBefore = 0.0;
    for (;;) {
      if (aLast >= aMax) {
        if (eval(aMax) && acceptable()) return accept(aMax, fa);
        if (aBefore > 0.0 && eval(aBefore) && acceptable()) return accept(aBefore, fa);
        return fail();
      }
      aBefore = aLast;
      a = std::fmin(aMax, aLast + inc);
      if (!eval(a)) {
        if (eval(aLast) && acceptable()) return accept(aLast, fa);
        return fail();
      }
      if (fa >= fLast || !(viol <= viol0)) return reduce(aBefore + kShrink * (a - aBefore));
      if (count > 10) return accept(a, fa);
      count += 1;
      if (a >= s->stepLimit) return accept(a, fa);
      inc *= 4.0;
      aLast = a;
      fLast = fa;
    }
  }
};

}  // namespace

double znlprowviol(NlpState* s) {
  double viol = 0.0;
  const auto take = [&viol](double v) {
    if (std::isnan(v)) v = kBig;
    if (v > viol) viol = v;
  };
  if (s->hasLinear != 0) {
    double* a = s->conWork4;
    for (int32_t i = 0; i < s->nLinear; ++i) {
      s->cbConRow(s, i, a);
      double r = -s->linRhs[i];
      for (int32_t j = 0; j < s->n; ++j) r += a[j] * s->x[j];
      take(i < s->nLinearEq ? std::fabs(r) : -r);
    }
  }
  if (s->hasNonlinear != 0) {
    if (s->cbNlc != nullptr && s->cbNlc(s) != 0) return kBig;
    for (int32_t i = 0; i < s->nNonlinear; ++i) {
      const double c = s->nlcJac[i];
      take(i < s->nNonlinearEq ? std::fabs(c) : -c);
    }
  }
  return viol;
}

int32_t znlplinesrch6b(NlpState* state) {
  ViolSearch search{state};
  return search.run();
}
