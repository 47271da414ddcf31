// The trust-region technique: the start step, the iteration with its
// trials and their assessment, acceptance and termination.
#include "nlp/techniques/newton/znlptrureg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zvecblas.h"
#include "support/numeric/zpow.h"

namespace {

// Runs a trust-region minimization as a small state machine. A run alternates a restart, which
// builds the model at the current point, with iterations; an iteration computes a step within the
// radius, evaluates the trial and lets znlptrassess choose between accepting, retrying and
// stopping. Accepting goes through znlptrstart again, so that derivatives and reduced model belong
// to the new point before the next radius is set. Methods steer each other through Outcome, while
// the NlpState work arrays and the TrWork record carry the data. pointWork3 and fPrev hold the
// iteration's start, to which a failed trial returns.
constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kEps16 = 1.110223024625157e-16;
constexpr double kEps14 = 1.110223024625157e-14;
// The square root of kTiny308: the square of a smaller radius would leave the range of normal
// doubles.
constexpr double kRadMin = 1.491668147e-154;

// Position of diagonal entry i in a lower triangle packed by rows: for i = 2 the rows above take 3
// entries, so it is 3 + 2 = 5.
inline int64_t dg(int64_t i) { return i * (i + 1) / 2 + i; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0 && to != from) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

// A callback can fail through its return value or through lastStatus. Code that carries on after a
// failure sets lastStatus back to 0, since a value left there could count against the next call.
bool failed(NlpState& s, NlpFn fn) { return fn(&s) != 0 || s.lastStatus != 0.0; }

// Entries of a finite-difference Hessian below the noise of the
// differences: small diagonal ones become min(tau, 1e-6), small
// off-diagonal ones of packed storage 0.
void clean(NlpState& s, double f0) {
  const double e = s.digitsF > 0.0 ? zexp(-2.302585092994046 * s.digitsF) : 2.220446049250314e-16;
  const double eta = zexp(std::log(e) / 3.0);
  // With digitsF = 15 and |f0| <= 1, e is 1e-15, eta 1e-5 and tau about 1.1e-4; small is then
  // capped at 1e-6.
  const double tau = (kEps16 / eta) * 100.0 * (std::max(1.0, std::fabs(f0)) / eta);
  const double small = std::min(tau, 1e-6);
  double* H = s.hessStore;
  if (s.hessKind == HESS_DIAG) {
    for (int32_t i = 0; i < s.n; ++i)
      if (std::fabs(H[i]) < tau) H[i] = small;
    return;
  }
  for (int32_t i = 0; i < s.n; ++i) {
    double* row = H + static_cast<int64_t>(i) * (i + 1) / 2;
    for (int32_t j = 0; j < i; ++j)
      if (std::fabs(row[j]) < tau) row[j] = 0.0;
    if (std::fabs(row[i]) < tau) row[i] = small;
  }
}

// Largest componentwise change between x and the iteration's start point, relative to the larger
// magnitude of the two: from 2 to 2.5 it is 0.5 / 2.5 = 0.2. xScaleMin keeps components near 0
// from dominating.
double relChange(const NlpState& s) {
  double r = 0.0;
  for (int32_t i = 0; i < s.n; ++i) {
    const double num = std::fabs(s.x[i] - s.pointWork3[i]);
    const double den = std::max({std::fabs(s.x[i]), std::fabs(s.pointWork3[i]), s.xScaleMin});
    double ri;
    if (den <= kTiny308) {
      ri = num > kTiny308 ? kBig : 0.0;
    } else {
      ri = num / den;
    }
    r = std::max(r, ri);
  }
  return r;
}

// Where control goes next: NEXT to a new iteration, TRIAL back into the trial loop of iterate,
// RESTART to restart, END through terminate, RETURN straight out of run. The code of an Outcome
// matters for END and RETURN.
enum Flow { FLOW_NEXT, FLOW_TRIAL, FLOW_RESTART, FLOW_END, FLOW_RETURN };

struct Outcome {
  Flow flow;
  int32_t code;
};

class Trureg {
 public:
  explicit Trureg(NlpState& s) : s_(s) {}
  int32_t run();

 private:
  Outcome restart();
  Outcome iterate();
  Outcome accept(double delta0);
  Outcome convergenceEnd(double delta0);
  Outcome terminate(int32_t code);
  Outcome evalFailed(double delta0, int32_t limitIters, int32_t code);
  void predictedGradient();
  // Bounds the next radius: one update cannot cut it below a ten-thousandth of the current one, so
  // radius 2 and r = 1e-6 give 2e-4. Unless the radius is already tiny, a floor well above kRadMin
  // also applies, and the cap keeps the result finite.
  double radiusRule(double r) const {
    double v = std::max(r, 0.0001 * s_.radius);
    if (s_.radius > 1.491668147e-148) v = std::max(v, 1.4916681469999999e-151);
    return std::min(kBig, v);
  }
  // Reports to the monitor. The trust radius is the scale on which the
  // monitor's checks probe around a point it is about to report optimal.
  int32_t report(int32_t code) {
    s_.postStep = s_.radius;
    return s_.cbIter(&s_, code);
  }
  int32_t freeCount() const { return s_.n - s_.activeCount1 - s_.activeCount2; }
  // A scale factor of 0 counts as 1, so such a variable stays in the model unscaled.
  double scale(int32_t i) const { return s_.scaling != 0 && s_.scaleVec[i] != 0.0 ? s_.scaleVec[i] : 1.0; }
  // The reduced gradient lives in three places: conWork1 with linear constraints, grad through
  // activeIdx with bounds alone, and grad itself otherwise.
  double gradFree(int32_t i) const {
    if (s_.hasLinear != 0) return s_.conWork1[i];
    return s_.hasBounds != 0 ? s_.grad[s_.activeIdx[i]] : s_.grad[i];
  }

  NlpState& s_;
  TrWork w_{};
  // Keeps report code 10 to one call per run, even when the monitor answers it with a restart.
  bool reported_ = false;
  // Length of the current step after the ratio test; accept derives the next radius from it.
  double ell_ = 0.0;
  // The ell_ that belongs to the step saved at techWork + n; both are saved and restored together.
  double savedEll_ = 0.0;
  // Set when a failed start step may have overwritten the model, so that iterate rebuilds it
  // before the next trial.
  bool remodel_ = false;
};

// Returns to the iteration's start point and retries with a tenth of the radius. If nothing else
// changes the radius, 15 retries fit before it reaches 1.1e-16 of delta0; then it restarts if
// enough iterations have passed since the last restart, and otherwise ends with code.
Outcome Trureg::evalFailed(double delta0, int32_t limitIters, int32_t code) {
  NlpState& s = s_;
  s.f = s.fPrev;
  copy(s.x, s.pointWork3, s.n);
  s.lastStatus = 0.0;  // the failure is handled here
  s.radius *= 0.1;
  if (s.radius > kEps16 * delta0) return {FLOW_TRIAL, 0};
  if (s.itersSinceRestart > limitIters) return {FLOW_RESTART, 0};
  return {FLOW_END, code};
}

Outcome Trureg::restart() {
  NlpState& s = s_;
  w_.convCode = 0;
  w_.stepRadius = 0.0;
  w_.radInc = 0;
  s.itersSinceRestart = 0;
  if (s.iteration != 0.0) s.nRestart += 1;
  s.techStatus = 0;
  const int32_t rc = znlptrstart(&w_, 1, w_.useHessian);
  if (rc < 0 || s.lastStatus != 0.0) return {FLOW_END, rc < 0 ? rc : 1};
  // par2 scales the radius before the first iteration; later restarts take it as the start step
  // leaves it.
  if (s.iteration == 0.0) s.radius *= s.par2;
  if (!reported_) {
    reported_ = true;
    const int32_t a = report(10);
    if (a == 100) return {FLOW_RESTART, 0};
    if (a != 0) return {FLOW_RETURN, a};
  }
  return {FLOW_NEXT, 0};
}

// Gradient of the quadratic model at the end of the step, for the free variables: scale, multiply
// by the Hessian, scale again, add the gradient. The result overwrites the saved best step at
// techWork + n, where accept later compares it with the true gradient.
void Trureg::predictedGradient() {
  NlpState& s = s_;
  const int32_t n = s.n;
  const int32_t m = freeCount();
  double* v = s.pointWork1;
  // With linear constraints and packed storage, the start step has copied the reduced Hessian into
  // hessStore; for other kinds it stays in hessStore3.
  const double* A = s.hasLinear != 0 && s.hessKind != HESS_PACKED ? s.hessStore3 : s.hessStore;
  for (int32_t i = 0; i < m; ++i) {
    double si;
    if (s.hasLinear != 0) {
      si = s.techWork[i];
    } else if (s.hasBounds != 0) {
      si = s.direction[s.activeIdx[i]];
    } else {
      si = s.direction[i];
    }
    v[i] = scale(i) * si;
  }
  double* t = s.techWork + 3 * static_cast<int64_t>(n);
  if (s.hessKind == HESS_DIAG && s.hasLinear == 0) {
    for (int32_t i = 0; i < m; ++i) t[i] = A[i] * v[i];
  } else {
    for (int32_t i = 0; i < m; ++i) t[i] = 0.0;
    // Symmetric product from the lower triangle alone, each off-diagonal entry serving two rows:
    // entries a, b, c give a v0 + b v1 and b v0 + c v1.
    for (int32_t i = 0; i < m; ++i) {
      const double* row = A + static_cast<int64_t>(i) * (i + 1) / 2;
      for (int32_t j = 0; j < i; ++j) {
        t[i] += row[j] * v[j];
        t[j] += row[j] * v[i];
      }
      t[i] += row[i] * v[i];
    }
  }
  for (int32_t i = 0; i < m; ++i) t[i] = scale(i) * t[i] + gradFree(i);
  znlpscatterfree(&s, t, s.techWork + n);
}

// When the objective has decreased, the point is accepted first, so that the gain is kept, and
// accept reports the convergence. Without a decrease, or if the mark 14 is still set from an
// earlier attempt, it is reported at once.
Outcome Trureg::convergenceEnd(double delta0) {
  NlpState& s = s_;
  w_.convCode = w_.action - 4;
  if (s.f >= s.fPrev || w_.savedAction == 14) {
    const int32_t a = report(-5);
    if (a == 100) return {FLOW_RESTART, 0};
    return {FLOW_RETURN, a};
  }
  w_.savedAction = 14;
  return accept(delta0);
}

// Turns the trial into the new iterate. Constraints come first, then the objective if needed,
// derivatives and model, the monitor, and finally the radius, which for decision 3 needs the new
// gradient.
Outcome Trureg::accept(double delta0) {
  NlpState& s = s_;
  const int32_t n = s.n;
  const int32_t decision = w_.action;
  s.techStatus = 0;
  if (s.hasBounds != 0 || s.hasLinear != 0) {
    const NlpConRoutines& c = znlpconroutines();
    if (c.conviol(&s, 0, 0, s.relaxCount) != 0) {
      if (c.feasible(&s, -1) < 0) return {FLOW_END, -6};
      // The restoration may have moved x, so the evaluated trial no longer describes it and the
      // run starts over from there.
      return s.itersSinceRestart > 0 ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -5};
    }
  }
  // A failure sends the iteration back to its trials from its start point.
  // The step kept by the assessment may be gone (the predicted gradient
  // takes its place), so the trials forget it: returning to it would move
  // x to a point never evaluated.
  const auto retry = [&](Outcome o) {
    if (o.flow == FLOW_TRIAL) w_.bestF = s.fPrev;
    return o;
  };
  // The point to keep is not the one evaluated last, so the objective is evaluated again at x
  // before its derivatives are.
  if (s.nFun != w_.bestFunCalls) {
    s.evalKind = 1;
    if (failed(s, s.cbFun)) return retry(evalFailed(delta0, 0, -1));
  }
  // A restart on the identity lasts until a step is accepted; from here the real Hessian is used
  // again.
  w_.useHessian = 1;
  s.iteration += 1.0;
  s.itersSinceRestart += 1;
  const int32_t rc = znlptrstart(&w_, 0, 1);
  if (rc == -6) return {FLOW_END, -6};
  if (rc < 0 || s.lastStatus != 0.0) {
    // The iteration is not done: it retries from its start point, whose
    // model the failed evaluation may have overwritten.
    const Outcome o = evalFailed(delta0, 1, -4);
    s.iteration -= 1.0;
    s.itersSinceRestart -= 1;
    if (o.flow == FLOW_TRIAL) remodel_ = true;
    return retry(o);
  }
  int32_t a = report(1);
  if (a == 100) return {FLOW_RESTART, 0};
  if (a == 0 && w_.convCode != 0) {
    a = report(-5);
    if (a == 100) return {FLOW_RESTART, 0};
  }
  if (a != 0) return {FLOW_RETURN, a};
  if (decision == 3) {
    const int32_t m = freeCount();
    double* pred = s.pointWork1;
    znlpgatherfree(&s, s.techWork + n, pred);
    for (int32_t i = 0; i < m; ++i) {
      const double d = s.scaling != 0 ? s.scaleVec[i] : 1.0;
      pred[i] = pred[i] - gradFree(i);
      if (d != 0.0) pred[i] /= d;
    }
    // Decision 3 left the radius factor at 1. It becomes incFac if the model predicted the new
    // gradient to within half its norm.
    if (znorm2(m, 1, pred) <= 0.5 * w_.gradNorm) w_.radFac = w_.incFac;
    // The slope along the step is still steep at its end: with gts = -4, a new slope of -3.5 lies
    // below -3, so a longer step is worth allowing.
    if (znlptrdot(n, s.grad, s.direction) < 0.75 * w_.gts) w_.radFac = w_.incFac;
  }
  s.radius = radiusRule(w_.radFac * ell_);
  return {FLOW_NEXT, 0};
}

// One iteration: trials with varying radius from a fixed start point until one is accepted or the
// run must leave. The start is saved before the first step, as every trial point is built from it.
Outcome Trureg::iterate() {
  NlpState& s = s_;
  const int32_t n = s.n;
  s.fPrev = s.f;
  copy(s.pointWork3, s.x, n);
  w_.action = 4;
  int32_t p = -1;
  const double delta0 = s.radius;
  if (delta0 < kRadMin) return {FLOW_RETURN, -5};
  double* dirFree = s.techWork;
  for (;;) {
    znlptrstep(&w_, &p);
    // The reduced step is kept because direction holds the full-space step after the next call,
    // while predictedGradient still needs the reduced one under linear constraints.
    copy(dirFree, s.direction, n);
    ell_ = znlpprojnorm(&s, 1, dirFree, s.direction);
    s.maxStep = 1.0;
    if (s.hasLinear != 0) {
      double big = 0.0;
      for (int32_t i = 0; i < n; ++i) big = std::max(big, std::fabs(s.direction[i]));
      // Components that are rounding noise beside the largest are dropped, so that they cannot
      // decide which constraint blocks.
      for (int32_t i = 0; i < n; ++i)
        if (std::fabs(s.direction[i]) <= kEps14 * big) s.direction[i] = 0.0;
      int32_t blocking = -1;
      znlpratiotest(&s, 0, 0, s.pointWork3, s.direction, &blocking, nullptr);
      s.maxStep = std::min(1.0, s.maxStep);
      // A constraint blocks the step almost at once. Smaller radii are tried first, as they may
      // bend the step away from it; when they run out, the run restarts with the identity as
      // Hessian.
      if (s.maxStep <= kEps14 && w_.useHessian == 1) {
        s.radius *= 0.1;
        if (s.radius > kEps16 * delta0) continue;
        s.f = s.fPrev;
        copy(s.x, s.pointWork3, n);
        w_.useHessian = 0;
        return {FLOW_RESTART, 0};
      }
      if (s.maxStep <= kTiny308) return {FLOW_RETURN, -5};
      // ell_, the reduced step, direction and stepNorm are all shortened by the same factor, so
      // that they keep describing one step.
      ell_ *= s.maxStep;
      for (int32_t i = 0; i < freeCount(); ++i) dirFree[i] *= s.maxStep;
    }
    int32_t moved = 0;
    for (int32_t i = 0; i < n; ++i) {
      s.direction[i] *= s.maxStep;
      // Counts components whose change survives floating-point addition: at x = 1e6 a step of
      // 1e-11 is lost and does not count.
      if (std::fabs((s.pointWork3[i] + s.direction[i]) - s.pointWork3[i]) > 1.232595164407832e-32) ++moved;
    }
    w_.stepNorm *= s.maxStep;
    if (moved == 0) {
      s.f = s.fPrev;
      w_.action = 7;
      return convergenceEnd(delta0);
    }
    // No evaluation is needed for the recomputed step of action 6, for an empty step, or when a
    // larger radius promises little: after a decrease of 5, a prediction of 5.5 is within 1.2 * 5
    // = 6. In that last case f still equals bestF, so the assessment returns to the saved trial.
    const bool skip = w_.action == 6 || w_.stepNorm <= 0.0 ||
                      (w_.action == 5 && w_.radFac > 1.0 && s.slope <= 1.2 * s.fDecrease);
    if (!skip) {
      for (int32_t i = 0; i < n; ++i) s.x[i] = s.pointWork3[i] + s.direction[i];
      s.evalKind = 1;
      if (failed(s, s.cbFun)) {
        const Outcome o = evalFailed(delta0, 0, -1);
        if (o.flow == FLOW_TRIAL) continue;
        return o;
      }
    }
    w_.relDx = relChange(s);
    s.stepSize = w_.relDx;
    znlptrassess(&w_);
    // x and direction must be put right before the decision is acted on, since accept and
    // predictedGradient read them.
    switch (w_.restore) {
      case 1: copy(s.x, s.pointWork3, n); break;
      case 2:
        copy(s.techWork + n, s.direction, n);
        savedEll_ = ell_;
        break;
      case 3:
        copy(s.direction, s.techWork + n, n);
        ell_ = savedEll_;
        for (int32_t i = 0; i < n; ++i) s.x[i] = s.pointWork3[i] + s.direction[i];
        w_.relDx = relChange(s);
        s.stepSize = w_.relDx;
        break;
      default: break;
    }
    Outcome o{FLOW_NEXT, 0};
    switch (w_.action) {
      case 5: s.radius = radiusRule(w_.radFac * w_.stepNorm); continue;
      case 6: s.radius = w_.singStepLen; continue;
      case 3:
        // Must run before accept, whose start step replaces the gradient and Hessian it uses.
        predictedGradient();
        o = accept(delta0);
        break;
      case 4: o = accept(delta0); break;
      default: o = convergenceEnd(delta0); break;
    }
    // The model is rebuilt at the start point, and the trial counter and action are reset as at
    // the start of an iteration.
    if (o.flow == FLOW_TRIAL && remodel_) {
      remodel_ = false;
      const int32_t rc = znlptrstart(&w_, 0, w_.useHessian);
      if (rc == -6) return {FLOW_END, -6};
      if (rc < 0 || s.lastStatus != 0.0) {
        s.lastStatus = 0.0;
        return s.itersSinceRestart > 0 ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -4};
      }
      p = -1;
      w_.action = 4;
    }
    if (o.flow == FLOW_TRIAL) continue;
    return o;
  }
}

// Evaluates objective and derivatives once more at the final x, so that the monitor sees values
// that belong together. Before any iteration is done this is left out, and the code passes on,
// with 0 or more becoming 1.
Outcome Trureg::terminate(int32_t code) {
  NlpState& s = s_;
  if (s.iteration != 0.0) {
    s.evalKind = 1;
    if (failed(s, s.cbFun)) {
      code = -3;
    } else {
      // A start step that finds no feasible point says so: -6 is not a
      // failed derivative evaluation.
      const int32_t rc = znlptrstart(&w_, 1, w_.useHessian);
      if (rc == -6) {
        code = -6;
      } else if (rc < 0 || s.lastStatus != 0.0) {
        code = -4;
      }
    }
  }
  if (code >= 0) code = 1;
  const int32_t a = report(code);
  if (a == 100) return {FLOW_RESTART, 0};
  return {FLOW_RETURN, a};
}

int32_t Trureg::run() {
  NlpState& s = s_;
  w_ = TrWork{};
  w_.state = &s;
  w_.incFac = 2.0;
  w_.singStepLen = 1.0;
  w_.singTol = 1.0000000000000002e-14;
  w_.relFunTol = 1.0000000000000002e-14;
  w_.xConvTol = 1.053671212772351e-12;
  w_.useHessian = 1;
  s.gradStart = s.pointWork4;
  s.direction = s.pointWork5;
  s.dirReduced = s.techWork;
  s.nFun = 0;
  s.nHess = 0;
  s.nRestart = 0;
  s.slope = 0.0;
  s.lambda = 0.0;
  s.iteration = 0.0;
  s.maxStep = 1.0;
  copy(s.pointWork3, s.x, s.n);
  // A RESTART from any stage, including the final report, falls through to the top of this loop.
  for (;;) {
    Outcome o = restart();
    while (o.flow == FLOW_NEXT) o = iterate();
    if (o.flow == FLOW_END) o = terminate(o.code);
    if (o.flow == FLOW_RETURN) return o.code;
  }
}

}  // namespace

// With first set, it evaluates the objective, tests feasibility and sets the radius. Otherwise f
// must already belong to x, and the radius is left alone.
int32_t znlptrstart(TrWork* w, int32_t first, int32_t useHessian) {
  NlpState& s = *w->state;
  const int32_t n = s.n;
  const bool lin = s.hasLinear != 0;
  const bool constrained = lin || s.hasBounds != 0;
  const NlpConRoutines& c = znlpconroutines();
  int32_t kind = s.hessKind;

  // A point that znlpfeasible restored is tested at the tolerance it
  // reached; two restorations that leave it infeasible end the start.
  int32_t restorations = 0;
  int32_t exponent = 0;
  for (;;) {
    if (first != 0) {
      s.evalKind = 1;
      if (failed(s, s.cbFun)) return -1;
      if (s.lsqFlag != 0 && !std::isfinite(s.fDecrease)) s.fDecrease = std::fabs(s.f / 20.0);
    }
    const double f0 = s.f;
    // The identity stands in for the Hessian, so just the gradient is evaluated.
    if (useHessian == 0) {
      const int64_t len = kind == HESS_DIAG ? n : s.nPacked;
      for (int64_t i = 0; i < len; ++i) s.hessStore[i] = 0.0;
      for (int32_t i = 0; i < n; ++i) s.hessStore[kind == HESS_DIAG ? i : dg(i)] = 1.0;
      s.evalKind = 2;
      if (failed(s, s.cbGrd)) return -2;
    } else {
      s.evalKind = 3;
      if (failed(s, s.cbHes)) return -2;
      if (s.scaling != 0 && s.fdFlags >= 1000 && s.fdFlags <= 4000) clean(s, f0);
    }
    if (!constrained) break;
    if (first != 0) {
      if (c.conviol(&s, 1, 0, exponent) == 0) {
        c.actpart(&s, 1, 0, 0, 0, 0, 0);
        break;
      }
      if (restorations == 2 || c.feasible(&s, -1) < 0) return -6;
      ++restorations;
      exponent = s.relaxCount;
      // The restored point is different, so objective and derivatives are evaluated again before
      // the next test.
      continue;
    }
    c.actblock(&s, 1, 0, nullptr, 0, nullptr);
    if (s.activeCount1 + s.activeCount2 != 0) c.actupdate(&s, 1, 0, nullptr, nullptr, nullptr);
    break;
  }

  const int32_t m = n - s.activeCount1 - s.activeCount2;
  double* H = s.hessStore;
  // Without linear constraints the scaling works on the Hessian itself; with them it waits for the
  // reduced one of order m.
  if (!lin && s.scaling != 0) znlpscaleupd(&s, kind, n, H);
  if (s.activeCount2 == n) {
    s.maxProjGrad = 0.0;
    s.resColMax = 0.0;
    return 0;
  }
  double* projHess = lin ? s.hessStore3 : H;
  znlpprojhess(&s, 1, kind, lin ? s.conWork1 : s.gradStart, H, projHess);
  if (m != 0) {
    if (lin) {
      // The reduced Hessian is packed even if the original is diagonal, so the indexing below has
      // to change with it.
      kind = HESS_PACKED;
      if (s.scaling != 0) znlpscaleupd(&s, HESS_PACKED, m, projHess);
    }
    if (first != 0) {
      s.radius = 1.0;
      if (s.lsqFlag != 0) {
        double sum = 0.0;
        const double* g = lin ? s.conWork1 : s.gradStart;
        for (int32_t i = 0; i < m; ++i) {
          const double h = projHess[kind == HESS_DIAG ? i : dg(i)];
          // With diagonals 4 and 9 and gradient 1 and 2 the terms are 2 and 6, and the radius
          // becomes sqrt(40), about 6.3.
          const double t = std::sqrt(std::fabs(h)) * g[i];
          sum += t * t;
        }
        s.radius = std::max(1.0, std::sqrt(sum));
      }
    }
    w->gradNorm = znlpscalegrad(&s, kind, s.gradStart);
    if (lin && s.hessKind == HESS_PACKED) copy(H, projHess, static_cast<int64_t>(m) * (m + 1) / 2);
  }
  return 0;
}

// Compares the actual decrease d with the predicted p and the slope gts, which is negative for
// descent, and picks the decision and radius factor. Convergence tests follow and may override it.
void znlptrassess(TrWork* w) {
  NlpState& s = *w->state;
  double f = s.f;
  const double f0 = s.fPrev;
  int32_t nfc0 = s.nFun;
  bool goodX = true;
  TrWork& t = *w;
  double d = 0.0;
  double p = 0.0;

  auto saveBest = [&] {
    t.bestF = f;
    if (t.restore != 1) t.restore = 2;
    t.savedStepNorm = t.stepNorm;
    t.bestFunCalls = nfc0;
    t.savedPred = p;
    t.savedGts = t.gts;
  };
  auto restoreBest = [&] {
    t.restore = 1;
    f = t.bestF;
    s.f = f;
    s.slope = t.savedPred;
    t.gts = t.savedGts;
    t.stepNorm = t.savedStepNorm;
    nfc0 = t.bestFunCalls;
    // relDx was measured on the trial now dropped, so the test on x must not use it.
    goodX = false;
  };

  // Second half of the test requested at the end of this function: p of the short step is judged,
  // then the values of the real step are put back and restore = 3 returns to it.
  if (t.action == 6) {
    // The step recomputed at radius singStepLen, not evaluated.
    p = s.slope;
    t.gts = t.savedGts;
    t.stepNorm = std::fabs(t.savedStepNorm);
    t.action = t.savedStepNorm <= 0.0 ? 12 : t.savedAction;
    t.newtonRed = -p;
    s.slope = t.savedPred;
    t.restore = 3;
    if (p <= t.relFunTol * std::fabs(f0)) t.action = 11;
    return;
  }
  t.restore = 0;
  if (t.action == 4) {
    t.radInc = 0;
    // The trial is no better than an earlier one that beat the start, so that one is taken. The
    // negated comparison also catches a NaN f.
    t.bestF = f0;
  } else if (!(f < t.bestF) && f0 > t.bestF) {
    restoreBest();
  }

  // Decrease.
  d = f0 - f;
  s.fDecrease = d;
  p = s.slope;
  const double gts = t.gts;
  // Minimizer of the parabola through both values and the start slope, kept to at least 0.1: gts =
  // -1 and d = -1 give 0.25, while d = -9 gives 0.05 and so 0.1.
  auto shrink = [&] { return d < 0.0 ? std::max(0.1, 0.5 * gts / (d + gts)) : 0.5; };
  if (d <= 0.0001 * p && t.radInc <= 0) {
    // Trivial.
    if (f >= f0) {
      t.restore = 1;
      t.bestF = f;
      f = f0;
      s.f = f;
    } else {
      t.bestFunCalls = nfc0;
    }
    t.action = 5;
    // A negative count records that the radius was cut, so that a later good trial keeps the
    // radius instead of enlarging it.
    t.radInc -= 1;
    t.radFac = shrink();
    if (f0 > f) saveBest();
    t.savedAction = 5;
  } else if (d <= 0.1 * p) {
    // Poor.
    t.action = 4;
    t.savedStepNorm = t.stepNorm;
    t.bestFunCalls = nfc0;
    t.radFac = d + gts < gts ? std::max(0.1, 0.5 * gts / (d + gts)) : 0.5;
    if (f0 > f) saveBest();
    t.savedAction = 4;
  } else if (d < -0.75 * gts || t.radInc < 0 || t.restore == 1) {
    // Keep.
    t.action = 3;
    t.radFac = 1.0;
    t.savedStepNorm = t.stepNorm;
    t.bestFunCalls = nfc0;
    t.savedAction = 3;
  } else {
    // Increase.
    t.radFac = d < -0.875 * gts ? std::max(t.incFac, 0.5 * gts / (gts + d)) : 4.0;
    t.action = 4;
    // With lambda 0 the radius did not limit the step, and close to the Newton step or its
    // reduction a larger one gains little, so the trial is accepted. Otherwise it is saved and a
    // larger radius tried.
    if (s.lambda == 0.0 || (t.newtonLen >= 0.0 && (2.0 * t.stepNorm > t.newtonLen || 1.2 * d > t.newtonRed))) {
      t.savedStepNorm = t.stepNorm;
      t.bestFunCalls = nfc0;
      t.savedAction = 4;
    } else {
      t.radInc += 1;
      t.action = 5;
      saveBest();
      t.savedAction = 5;
    }
  }

  // The technique's own convergence tests.
  if (d >= s.stepLimit) {
    t.action = 4;
    t.restore = 0;
    return;
  }
  // A saved trial below f0 exists, so the return goes to it and not to the start point.
  if (t.restore == 1 && f0 > t.bestF) t.restore = 3;
  // The decrease is more than twice the prediction, so the model is too poor a guide for the tests
  // below.
  if (0.5 * d > p) return;
  const double es = t.singTol * std::fabs(f0);
  const double er = t.relFunTol * std::fabs(f0);
  if (t.stepNorm > t.singStepLen && p <= es) {
    t.action = 11;
    if (t.newtonLen < 0.0) return;
  }
  if (t.newtonLen >= 0.0) {
    // 2 stands for a negligible Newton reduction and 1 for a negligible change of x, giving action
    // 8, 7, or 9 for both.
    int32_t i = (0.0 < t.newtonRed && t.newtonRed <= er) || (t.newtonRed == 0.0 && p == 0.0) ? 2 : 0;
    if (s.lambda == 0.0 && t.relDx <= t.xConvTol && goodX) i += 1;
    if (i > 0) t.action = i + 6;
  }
  if (t.action == 7 || t.action == 8 || t.action == 9 || t.action == 11) return;
  if (t.stepNorm > t.singStepLen) {
    if (0.5 * t.stepNorm <= t.singStepLen) return;
    // Share of the predicted decrease left at length singStepLen: for a step four times as long, r
    // = 0.25 and 0.25 * 1.75 = 0.4375.
    const double r = t.singStepLen / t.stepNorm;
    if (r * (2.0 - r) * p > es) return;
  } else {
    if (p >= es) return;
    if (t.newtonLen > 0.0 && 0.5 * t.newtonLen <= t.singStepLen) return;
  }
  if (t.newtonRed < 0.0) {
    if (-t.newtonRed <= er) t.action = 11;
    return;
  }
  t.savedStepNorm = t.stepNorm;
  t.savedGts = t.gts;
  t.savedPred = p;
  // When an earlier trial is to be restored, its copy already exists and must not be overwritten
  // by the current step; the restoring waits until action 6 has been assessed.
  t.restore = t.restore == 3 ? 0 : 2;
  t.action = 6;
}

int32_t znlptrureg(NlpState* state) {
  Trureg t(*state);
  return t.run();
}
