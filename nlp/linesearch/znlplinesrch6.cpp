// Methods 6, 7 and 8, which work mainly on objective values: method 8
// expands by doubling increments and backtracks by a quarter under a
// sufficient-decrease test, method 6 reduces a bracket by golden section,
// method 7 expands by increments growing fourfold and bisects under the
// two-sided Goldstein test. Methods 6 and 8 use slopes only when
// the derivative level secondOrderKind is nonzero; method 7 always does.
#include <algorithm>
#include <cmath>

#include "nlp/hessian/znlpinitstep.h"
#include "nlp/linesearch/lscommon.h"
#include "nlp/linesearch/znlplinesrch.h"

using namespace nlpls;

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kGolden1 = 0.3819660112501051;
constexpr double kGolden2 = 0.6180339887498949;

// One search of methods 6, 7 and 8.
struct ValueSearch {
  NlpState* s;
  int32_t method;
  bool deriv = false;
  double f0 = 0.0, aMax = 0.0, slope = 0.0, sigma = 0.0, alpha0 = 0.0;
  double gmax0 = 0.0;
  int32_t count = 0;
  double lastEval = -1.0;  // the step evaluated last

  // The objective at step a into v; false when it failed.
  bool eval(double a, double& v) {
    lastEval = a;
    if (!objectiveAt(s, a)) return false;
    v = s->f;
    return true;
  }

  int32_t fail() {
    s->f = f0;
    s->stepSize = 0.0;
    std::copy(s->pointWork3, s->pointWork3 + s->n, s->x);
    if (deriv) s->maxProjGrad = gmax0;
    return 1;
  }

  // The first trial, retried at a tenth of the step while it fails.
  bool firstTrial(double& a, double& fa) {
    while (!eval(a, fa)) {
      a *= 0.1;
      if (a < kTiny304) return false;
    }
    return true;
  }

  // Sufficient decrease at step t with value ft.
  // A line below the largest negative double is -infinity, which no finite
  // value passes; it is not formed, so that it raises no overflow.
  bool decreased(double t, double ft, bool strict) const {
    if (deriv) {
      const double drop = sigma * t * slope;
      if (drop < 0.0 && f0 < -kBig - drop) return !strict && ft == -HUGE_VAL;
      return strict ? ft < f0 + drop : ft <= f0 + drop;
    }
    const double margin = 0.1 * std::fabs(f0);
    if (f0 < margin - kBig) return false;
    return ft < f0 - margin;
  }

  // ACCEPT for methods 6 and 8.
  int32_t accept(double a, double fa) {
    if (fa > f0) return fail();
    const bool reeval = method == 6 && a != lastEval;
    s->stepSize = a;
    s->f = fa;
    setPoint(s, a);
    if (deriv) {
      if (reeval) {
        evalObjective(s);
        s->f = fa;
      }
      if (!evalGradient(s)) return fail();
      refreshProjected(s);
    }
    if (method == 8 ? s->lsCount >= 5 : s->lsCount == 5) s->par2 = 1.0;
    return 0;
  }

  // The finish: a parabola through (0, f0), (a, fa), (aPrev, fPrev) when
  // the reduction has a better point inside a worse one.
  int32_t finish(double a, double fa, double aPrev, double fPrev) {
    if (count == 0 || fa >= f0 || fPrev <= fa || aPrev <= a) return accept(a, fa);
    double t = (aPrev + a) / 3.0;
    if (a > 0.0 && aPrev > a) {
      const double den = (a - aPrev) * f0 - a * fPrev + aPrev * fa;
      if (std::fabs(den) > kTiny308) {
        const double q = -0.5 * (a * a * (fPrev - f0) + aPrev * aPrev * (f0 - fa)) / den;
        if (q > 0.0 && q < aPrev) t = q;
      }
    }
    if (t <= 0.0 || t >= aPrev || t == a) return accept(a, fa);
    double ft;
    if (!eval(t, ft)) return fail();
    if (ft <= fa) return accept(t, ft);
    double again;
    if (!eval(a, again)) return fail();
    return accept(a, again);
  }

  // The prologue; 2 goes on, 0 or 1 is the search's result.
  int32_t prologue() {
    s->lsCount += 1;
    f0 = s->f;
    aMax = searchCap(s);
    if (aMax <= kTiny304) {
      s->stepSize = 0.0;
      return 0;
    }
    deriv = method == 7 || s->secondOrderKind != 0;
    slope = 0.0;
    if (deriv) {
      refreshProjected(s);
      gmax0 = s->maxProjGrad;
      slope = slopeAtX(s);
      if (slope > kTiny304) return fail();
      if (slope > -kTiny304) {
        s->stepSize = 0.0;
        return 0;
      }
      sigma = s->lsPrec < 0.2 ? 0.5 * s->lsPrec : 0.1;
    }
    alpha0 = znlpinitstep(s, slope);
    return 2;
  }

  // The expansion of methods 6 and 8 from the first trial (a, fa); an
  // increase goes to reduce(lo, fLo, a, fa), lo the last lower point.
  template <class Reduce>
  int32_t expand(double a, double fa, double inc, Reduce reduce) {
    double aLast = a, fLast = fa, aBefore = 0.0;
    for (;;) {
      if (aLast >= aMax) {
        double v;
        if (eval(aMax, v) && v <= f0) return accept(aMax, v);
        if (aBefore > 0.0) {
          if (!eval(aBefore, v) || v > f0) return fail();
          return accept(aBefore, v);
        }
        return fail();
      }
      aBefore = aLast;
      a = std::fmin(aMax, aLast + inc);
      double v;
      if (!eval(a, v)) {
        double back;
        if (!eval(aLast, back) || back > f0) return fail();
        return accept(aLast, back);
      }
      inc *= 2.0;
      if (v >= fLast) return reduce(aLast, fLast, a, v);
      count += 1;
      aLast = a;
      fLast = v;
      if (count > 8 || a >= s->stepLimit) return accept(a, v);
    }
  }

  // Method 8's backtracking from the trial step a.
  int32_t backtrack(double a, double aPrev, double fPrev) {
    const double tolA = 1e-8 * alpha0;
    for (;;) {
      double fa;
      while (!eval(a, fa)) {
        a *= 0.1;
        if (a < kTiny304) return fail();
      }
      if ((fa <= f0 && (a <= tolA || count > 8)) || decreased(a, fa, false)) return finish(a, fa, aPrev, fPrev);
      count += 1;
      aPrev = a;
      fPrev = fa;
      a *= 0.25;
      // Only a value at or below f0 ends the reduction; one that stays
      // above it down to a negligible step (an objective that no longer
      // gives f0 at the start) fails instead of quartering for ever.
      if (a < kTiny304) return fail();
    }
  }

  // Method 6's golden section on [lo, hi] with the value fLo at lo.
  int32_t golden(double lo, double fLo, double hi) {
    const double tolA = 0.001 * alpha0;
    count += 1;
    double w = hi - lo;
    double t1 = lo + kGolden1 * w, f1, t2, f2;
    if (!eval(t1, f1)) return fail();
    t2 = lo + kGolden2 * w;
    if (!eval(t2, f2)) return fail();
    for (;;) {
      count += 1;
      w *= kGolden2;
      if (f2 > f1 || f1 > fLo) {
        // The minimum lies left of t2.
        t2 = t1, f2 = f1;
        t1 = lo + kGolden1 * w;
        if (!eval(t1, f1)) return fail();
      } else {
        lo = t1, fLo = f1;
        t1 = t2, f1 = f2;
        t2 = std::fmin(aMax, lo + kGolden2 * w);
        if (!eval(t2, f2)) return fail();
        if (t2 >= aMax) return f2 <= f0 ? accept(aMax, f2) : fail();
      }
      const double fmin = std::fmin(f1, f2);
      const double tbest = f2 > f1 ? t1 : t2;
      if (fmin <= f0 && (w <= tolA || count > 8)) return accept(tbest, fmin);
      if (decreased(tbest, fmin, true)) {
        if (f1 < f2 && f1 < f0) return finish(t1, f1, t2, f2);
        return accept(tbest, fmin);
      }
      if (fmin > f0 && count > 16) return fail();
      if (w < 1.232595164407832e-32) return fail();
    }
  }

  int32_t run8() {
    double a = alpha0, fa;
    if (!firstTrial(a, fa)) return fail();
    if (fa >= f0) return backtrack(a, a, fa);
    if (alpha0 >= 0.9 * aMax) return accept(a, fa);
    return expand(a, fa, alpha0, [this](double, double, double at, double v) { return backtrack(at, at, v); });
  }

  int32_t run6() {
    double a = alpha0, fa;
    if (!firstTrial(a, fa)) return fail();
    if (fa >= f0) return golden(0.0, f0, a);
    if (a >= 0.9 * aMax) return accept(a, fa);
    return expand(a, fa, a, [this](double lo, double fLo, double hi, double) { return golden(lo, fLo, hi); });
  }

  // Method 7: the Goldstein pair of tests.
  int32_t run7() {
    const double tol = 0.001 * alpha0;
    double a = alpha0, inc = alpha0, aPrev = 0.0;
    // Accepts the step evaluated last (x and f belong to it).
    const auto take = [this](double t, double ft) -> int32_t {
      if (ft > f0) return fail();
      if (!evalGradient(s)) return fail();
      refreshProjected(s);
      s->stepSize = t;
      if (s->lsCount >= 5) s->par2 = 1.0;
      return 0;
    };
    double fa;
    for (;;) {
      if (!eval(a, fa)) return fail();
      const double r = (f0 - fa) + (1.0 - sigma) * a * slope;
      if (r == 0.0) return take(a, fa);
      if (r > 0.0) {
        // The decrease exceeds the long-step bound: the step is short.
        if (a >= aMax) return take(a, fa);
        aPrev = a;
        inc *= 4.0;
        a = std::fmin(aMax, a + inc);
        continue;
      }
      if ((f0 - fa) + sigma * a * slope >= 0.0) return take(a, fa);
      break;
    }
    // Bisection of [aPrev, a]. It stops once the midpoint no longer lies
    // strictly inside the bracket or after 200 halvings, since while the
    // value stays above f0 neither the width nor the count ends it.
    double lo = aPrev, hi = a;
    for (int32_t k = 1;; ++k) {
      const double m = 0.5 * (lo + hi);
      if (!(lo < m && m < hi) || k > 200) return fail();
      double fm;
      if (!eval(m, fm)) return fail();
      const double longSide = (f0 - fm) + (1.0 - sigma) * m * slope;
      if ((f0 - fm) + sigma * m * slope >= 0.0 && longSide <= 0.0) return take(m, fm);
      if (fm <= f0 && (hi - lo <= tol || k > 8)) return take(m, fm);
      if (longSide < 0.0) {
        hi = m;
      } else {
        lo = m;
      }
    }
  }
};

int32_t valueSearch(NlpState* s, int32_t method) {
  ValueSearch v{s, method};
  const int32_t rc = v.prologue();
  if (rc != 2) return rc;
  if (method == 6) return v.run6();
  if (method == 7) return v.run7();
  return v.run8();
}

}  // namespace

int32_t znlplinesrch6(NlpState* state) { return valueSearch(state, 6); }

int32_t znlplinesrch7(NlpState* state) { return valueSearch(state, 7); }

int32_t znlplinesrch8(NlpState* state) { return valueSearch(state, 8); }
