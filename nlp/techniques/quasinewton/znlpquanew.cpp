// The quasi-Newton technique: the factor form (code 11) and the inverse
// form (code 10) share one iteration loop and differ in the start matrix,
// the direction, the update's form and the finish step.
#include "nlp/techniques/quasinewton/znlpquanew.h"

#include <cmath>
#include <cstring>

#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/quasinewton/znlpqncon.h"
#include "nlp/hessian/znlphin.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
// Starting from 0, the 23rd raise of the ridge is the first to reach this limit, where the callers
// give up.
constexpr double kRidgeMax = 1073741824.0;  // 2^30
constexpr double kNoStep = 2.2250738585072014e-308;
constexpr double kTinyStep = 2.2250738585072014e-306;
constexpr double kUphill = 2.2250738585072014e-304;
constexpr double kIntMax = 2147483647.0;

using nlpqn::constrained;

void copy(double* to, const double* from, int32_t n) { std::memcpy(to, from, sizeof(double) * static_cast<size_t>(n)); }

bool failed(const NlpState* s) { return s->lastStatus != 0.0 || std::isnan(s->lastStatus); }

bool evalFun(NlpState* s) {
  s->evalKind = 1;
  return s->cbFun(s) == 0 && !failed(s);
}

bool evalGrad(NlpState* s) {
  s->evalKind = 2;
  return s->cbGrd(s) == 0 && !failed(s);
}

// The ridge runs 0, 0.0001, 0.0004, 0.0016 and so on.
void raiseRidge(NlpState* s) { s->ridge = s->ridge == 0.0 ? 0.0001 : 4.0 * s->ridge; }

int32_t freeDim(const NlpState* s) { return s->n - s->activeCount2 - s->activeCount1; }

void projected(NlpState* s) {
  if (s->activeCount2 == s->n) {
    s->maxProjGrad = 0.0;
  } else {
    znlpprojgrad(s, 0, nullptr);
  }
}

// The evaluations and the feasible point of a start: 0, -1, -2 or -6. The
// point found by a restoration is tested at the tolerance that the
// restoration reached; two restorations that leave it infeasible give -6.
int32_t startPoint(NlpState* s, int32_t hessFlag, bool copyF) {
  if (!evalFun(s)) return -1;
  int32_t restorations = 0;
  for (;;) {
    if (failed(s)) return -1;
    if (copyF) s->fPrev = s->f;
    if (s->lsqFlag != 0 && !std::isfinite(s->fDecrease)) s->fDecrease = std::fabs(s->f) / 20.0;
    // With hessFlag set, cbHes is called in place of cbGrd, so the gradient that the start
    // direction needs has to come from that call.
    if (hessFlag != 0) {
      s->evalKind = 3;
      if (s->cbHes(s) != 0 || failed(s)) return -2;
    } else if (!evalGrad(s)) {
      return -2;
    }
    if (!constrained(s)) return 0;
    if (znlpconviol(s, 1, 0, restorations == 0 ? 0 : s->relaxCount) == 0) {
      nlpqn::activeStart(s);
      return 0;
    }
    if (restorations == 2) return -6;
    if (nlpqn::feasible(s) < 0) return -6;
    ++restorations;
    // The restoration moved x, so f is evaluated anew and the loop repeats the derivatives before
    // it tests the point again.
    if (!evalFun(s)) return -1;
  }
}

// The delivered diagonal Hessian spread into packed form.
void spreadDiagonal(NlpState* s) {
  double* h = s->hessStore;
  // The diagonal arrives in the first n places of the packed matrix, so it is moved away before
  // the clearing. Element j then lands at j(j + 3) / 2: the diagonal 4, 5, 6 becomes 4, 0, 5, 0,
  // 0, 6.
  copy(s->pointWork1, h, s->n);
  for (int32_t k = 0; k < s->nPacked; ++k) h[k] = 0.0;
  for (int64_t j = 0; j < s->n; ++j) h[j * (j + 3) / 2] = s->pointWork1[j];
}

// The start matrix in a form; false when ridge reached its limit.
bool startMatrix(NlpState* s, int32_t* hessFlag, int32_t form) {
  if (*hessFlag != 0 && s->hessKind == HESS_DIAG) spreadDiagonal(s);
  ZNLPHIN(s, 1, *hessFlag, 0, form, s->hessStore);
  // While the second call rejects the matrix, it is set up again with a larger ridge and without
  // the delivered Hessian. The cleared hessFlag reaches the loop through the pointer, so later
  // restarts do without the Hessian too.
  while (ZNLPHIN(s, 2, *hessFlag, 0, form, s->hessStore) != 0) {
    *hessFlag = 0;
    raiseRidge(s);
    if (s->ridge >= kRidgeMax) return false;
    ZNLPHIN(s, 1, 0, 0, form, s->hessStore);
  }
  return true;
}

// What the loop does next.
enum Next { GO_ON, RESTART, END, RETURN };

struct Loop {
  NlpState* s;
  bool inverse;        // code 10
  int32_t form;        // factor form of code 11: 1 L D L', 2 Cholesky
  int32_t hessFlag;
  bool reported = false;
  double par2AtStart = 1.0;
  int32_t result = 0;  // END: the result r; RETURN: the answer

  Next end(int32_t r) {
    result = r;
    return END;
  }
  Next answer(int32_t rc) {
    // 100 asks for a restart, 0 goes on, and another value ends the run as its result.
    if (rc == 100) return RESTART;
    result = rc;
    return rc != 0 ? RETURN : GO_ON;
  }

  // The direction from the approximation; false when it cannot be used.
  bool direction(int32_t k, double* d) {
    NlpState& st = *s;
    int32_t rc = inverse ? znlpqnstep(s, -1, 0, 0, k, st.dirReduced, st.direction, st.hessStore)
                         : znlpqnstep(s, 1, 0, form, k, st.dirReduced, st.direction, st.hessStore);
    if (!inverse && rc != 0) return false;
    *d = znlpprojdot(s, st.dirReduced, st.conWork1, st.direction, st.grad);
    // The sign is turned, so slope is positive for a descent direction.
    st.slope = -*d;
    return true;
  }

  // The loop head: the start step, the start direction, the start report.
  Next start() {
    NlpState& st = *s;
    st.stepSize = st.par2;
    // Kept because iteration() puts par2 back to this value until the fifth iteration.
    par2AtStart = st.par2;
    st.itersSinceRestart = 0;
    if (st.iteration != 0) st.nRestart += 1;
    st.techStatus = 0;
    int32_t rc = inverse ? znlpqn10start(s, 1, &hessFlag) : znlpqnstart(s, 1, &hessFlag);
    if (rc != 0 || failed(s)) return end(rc);
    const int32_t nfree = freeDim(s);
    if (nfree > 0) {
      double d = 0.0;
      // An unusable or uphill start direction is retried from a fresh start with a larger ridge,
      // until the ridge limit ends the run with -5.
      if (!direction(nfree, &d) || d > kUphill) {
        raiseRidge(s);
        return st.ridge < kRidgeMax ? RESTART : end(-5);
      }
    } else {
      // Nothing free: the line search meets a zero direction.
      for (int32_t i = 0; i < st.n; ++i) st.direction[i] = 0.0;
      st.slope = 0.0;
    }
    if (!reported) {
      reported = true;
      return answer(st.cbIter(s, 10));
    }
    return GO_ON;
  }

  // s = x - xPrev into pointWork3 and y = g - gPrev into gradStart, over
  // the free space.
  void differences() {
    // Runs after the finish step, so that the gathering uses the new active set and s and y match
    // the order of the matrix. The old point and gradient are overwritten, so a step can no longer
    // be undone from here on.
    NlpState& st = *s;
    const int32_t n = st.n;
    if (!constrained(s)) {
      for (int32_t i = 0; i < n; ++i) {
        st.pointWork3[i] = st.x[i] - st.pointWork3[i];
        st.gradStart[i] = st.grad[i] - st.gradStart[i];
      }
      return;
    }
    for (int32_t i = 0; i < n; ++i) st.pointWork1[i] = st.x[i] - st.pointWork3[i];
    znlpgatherfree(s, st.pointWork1, st.pointWork3);
    for (int32_t i = 0; i < n; ++i) st.pointWork1[i] = st.grad[i] - st.gradStart[i];
    znlpgatherfree(s, st.pointWork1, st.gradStart);
  }

  Next iteration() {
    NlpState& st = *s;
    const int32_t n = st.n;
    st.fPrev = st.f;
    copy(st.pointWork3, st.x, n);
    copy(st.gradStart, st.grad, n);
    st.maxStep = kBig;
    if (constrained(s)) nlpqn::stepBound(s);
    // A constraint blocks the direction at once. The restart rebuilds the active set and starts
    // without a delivered Hessian.
    if (st.maxStep <= kTinyStep && st.itersSinceRestart > 0) {
      hessFlag = 0;
      return RESTART;
    }
    const int32_t lrc = st.lineSearchFn(s);
    st.fDecrease = st.fPrev - st.f;
    // The failed search is undone. With an earlier step since the start, a fresh start matrix gets
    // a try; without one, the run ends.
    if (lrc != 0 || st.stepSize <= kNoStep) {
      st.f = st.fPrev;
      copy(st.x, st.pointWork3, n);
      return st.itersSinceRestart > 0 ? RESTART : end(-5);
    }
    st.techStatus = 0;
    if (constrained(s) && znlpconviol(s, 0, 0, st.relaxCount) != 0) {
      if (nlpqn::feasible(s) < 0) return end(-6);
      return st.itersSinceRestart > 0 ? RESTART : end(-5);
    }
    st.itersSinceRestart += 1;
    st.iteration += 1.0;
    if (inverse) {
      if (znlpqn10finish(s, 0, &hessFlag) == -2 || failed(s)) return end(-4);
    } else {
      znlpqnfinish(s);
      // The counter already includes this step, so > 1 asks here what > 0 asks above: whether an
      // earlier step was made since the start.
      if (failed(s)) {
        st.f = st.fPrev;
        copy(st.x, st.pointWork3, n);
        return st.itersSinceRestart > 1 ? RESTART : end(0);
      }
    }
    const int32_t nActive = st.activeCount2 + st.activeCount1;
    if (Next a = answer(st.cbIter(s, 1)); a != GO_ON) return a;
    if (st.itersSinceRestart >= st.techLimit) {
      // start() copies par2 into stepSize, so the restart forced by techLimit begins with step 1.
      st.par2 = 1.0;
      return RESTART;
    }
    // When techStatus is set under linear rows, the free space has changed, so no s and y are
    // formed and the direction comes from the matrix as the finish step left it.
    if (!(st.techStatus != 0 && st.hasLinear != 0)) {
      differences();
      // Scaling applies to a start matrix without a delivered Hessian and more than 10 parameters:
      // at the first update, or at the second if its step was longer than 1. With n = 10 it is
      // off.
      const int32_t scale =
          hessFlag == 0 && n > 10 && (st.itersSinceRestart == 1 || (st.itersSinceRestart == 2 && st.stepSize > 1.0));
      // In the factor form, mode 2 goes with L D L' and mode 3 with the Cholesky factor that
      // constrained runs use.
      const int32_t urc =
          inverse ? st.updateFn(s, 1, scale, st.pointWork3, st.gradStart, st.hessStore, st.direction, st.pointWork1,
                                st.pointWork1)
                  : st.updateFn(s, constrained(s) ? 3 : 2, scale, st.pointWork3, st.gradStart, st.hessStore,
                                st.direction, st.dirReduced, st.pointWork1);
      if (urc < 0) return RESTART;
      st.stepMark = urc > 0 ? 1 : 0;
    }
    double d = 0.0;
    if (!direction(n - nActive, &d)) return RESTART;
    // Stagnation counts after more than 50 steps since a restart. With tol = 1e-8 and maxProjGrad
    // = 10, the inverse form calls a slope of 1e-6 or less stagnant; the factor form compares the
    // square root of the slope with tol directly.
    const double tol = 1e-6 * st.fPrev >= st.fDecrease ? 0.0001 : 1e-8;
    const bool stagnant = inverse ? tol * st.maxProjGrad * st.maxProjGrad >= -d : std::sqrt(std::fabs(d)) <= tol;
    if (d > -kNoStep || (stagnant && st.itersSinceRestart > 50) || znorm2(n, 1, st.direction) == 0.0) return RESTART;
    st.par2 = st.iteration >= 5 ? 1.0 : par2AtStart;
    // The update gave a usable direction, so a later restart begins without a ridge again.
    st.ridge = 0.0;
    return GO_ON;
  }

  // The end with result r: the final evaluations when an iteration was
  // done, then the final report; 100 restarts.
  Next finish(int32_t r) {
    NlpState& st = *s;
    // Nonnegative results are reported as 1; a failed final evaluation overrides r.
    int32_t code = r < 0 ? r : 1;
    if (st.iteration != 0) {
      if (!evalFun(s)) {
        code = -3;
      } else if (!evalGrad(s)) {
        code = -4;
      }
    }
    const int32_t rc = st.cbIter(s, code);
    if (rc == 100) return RESTART;
    result = rc;
    return RETURN;
  }

  int32_t run() {
    NlpState& st = *s;
    for (;;) {
      Next next = start();
      while (next == GO_ON) next = iteration();
      if (next == END) next = finish(result);
      if (next == RETURN) return result;
    }
    (void)st;
  }
};

// The entry shared by both forms.
int32_t quanew(NlpState* s, bool inverse) {
  Loop loop{s, inverse, constrained(s) ? 2 : 1, s->wantHessian};
  s->ridge = 0.0;
  // A limit of 0 or less means practically none, and a par2 outside the range above 0 up to 1
  // becomes 1.
  if (s->techLimit <= 0.0) s->techLimit = kIntMax;
  if (s->par2 <= 0.0 || s->par2 > 1.0) s->par2 = 1.0;
  if (!std::isfinite(s->lsPrec)) s->lsPrec = s->update == 2 ? 0.06 : 0.4;
  s->nRestart = 0;
  s->lsCount = 0;
  s->nGrad = 0;
  s->nFun = 0;
  s->iteration = 0.0;
  s->gradStart = s->pointWork4;
  s->direction = s->pointWork5;
  s->dirReduced = s->techWork;
  copy(s->pointWork3, s->x, s->n);
  return loop.run();
}

}  // namespace

int32_t znlpqnstart(NlpState* s, int32_t mode, int32_t* hessFlag) {
  (void)mode;
  if (int32_t rc = startPoint(s, *hessFlag, true); rc != 0) return rc;
  // Reaching the ridge limit gives -5 here, but -1 in the start of the inverse form.
  if (!startMatrix(s, hessFlag, constrained(s) ? 2 : 1)) return -5;
  projected(s);
  return 0;
}

int32_t znlpqn10start(NlpState* s, int32_t mode, int32_t* hessFlag) {
  (void)mode;
  if (int32_t rc = startPoint(s, *hessFlag, true); rc != 0) return rc;
  if (!startMatrix(s, hessFlag, 0)) return -1;
  projected(s);
  return 0;
}

int32_t znlpqnfinish(NlpState* s) {
  if (constrained(s)) {
    // nfree is the order of the factor before the active set changes; both calls take it by
    // pointer, so a change made by the first is seen by the second.
    int32_t nfree = freeDim(s);
    nlpqn::activeAdd(s, 1, &nfree, s->hessStore);
    if (s->activeCount1 + s->activeCount2 != 0) nlpqn::activeRelease(s, 1, &nfree, s->hessStore, nullptr);
  }
  projected(s);
  return 0;
}

int32_t znlpqn10finish(NlpState* s, int32_t mode, int32_t* hessFlag) {
  (void)mode;
  if (constrained(s)) {
    int32_t nfree = freeDim(s);
    // With linear rows the addition gets no matrix to adjust; a step that makes such a row active
    // has the inverse rebuilt below instead.
    double* m = s->hasLinear != 0 ? nullptr : s->hessStore;
    nlpqn::activeAdd(s, 0, &nfree, m);
    if (s->activeCount1 + s->activeCount2 != 0) nlpqn::activeRelease(s, 0, &nfree, s->hessStore, m);
  }
  // With all variables at bounds no free space is left for the inverse to serve, so the rebuild is
  // skipped.
  if (s->activeCount2 == s->n) {
    s->maxProjGrad = 0.0;
    return 0;
  }
  if (s->hasLinear != 0 && s->techStatus != 0) {
    // A step that made a linear row active discards the inverse.
    *hessFlag = 0;
    ZNLPHIN(s, 1, 0, 0, 0, s->hessStore);
    while (ZNLPHIN(s, 2, 0, 0, 0, s->hessStore) != 0) {
      raiseRidge(s);
      // iteration() turns this -2 into the end code -4.
      if (s->ridge >= kRidgeMax) return -2;
      ZNLPHIN(s, 1, 0, 0, 0, s->hessStore);
    }
  }
  znlpprojgrad(s, 0, nullptr);
  return 0;
}

int32_t znlpquanew(NlpState* s) { return quanew(s, false); }
int32_t znlpquanew10(NlpState* s) { return quanew(s, true); }
