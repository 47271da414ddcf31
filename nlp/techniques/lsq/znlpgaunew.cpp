// The Gauss-Newton technique: the start-up projection into the bounds, the
// iteration with its pre-step check, the step (Newton steps without a line
// search, the others through the Gauss-Newton line search or the
// installed one), the bounds that a step reaches, and the restarts that
// retry a failed Newton step with lower ranks.
#include "nlp/techniques/lsq/znlpgaunew.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/support/zvecblas.h"

namespace {

// A bound at this magnitude, the largest finite double, counts as absent.
constexpr double kBig = 1.7976931348623157e308;
constexpr double kSnap = 0.001;

// A callback can report trouble through its return value or through lastStatus, so both are tested
// after each evaluation.
bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

double distance(const NlpState& s) {
  double sum = 0.0, big = 0.0;
  for (int32_t i = 0; i < s.n; ++i) big = std::fmax(big, std::fabs(s.x[i] - s.pointWork3[i]));
  if (big == 0.0) return 0.0;
  for (int32_t i = 0; i < s.n; ++i) {
    const double t = (s.x[i] - s.pointWork3[i]) / big;
    sum += t * t;
  }
  return big * std::sqrt(sum);
}

// Couples the caller's NlpState with the step history in g. The step and strategy routines receive
// only g and reach the problem through g.state, so s must outlive this object.
struct Gn {
  GnStepState g{};
  NlpState& s;
  double floor = 0.03125;  // the ridge below which it drops to 0

  explicit Gn(NlpState& st) : s(st) { g.state = &st; }

  // 1 means held at the lower bound, -1 held at the upper bound and 0 free; without a status array
  // every parameter is free.
  int32_t flag(int32_t j) const { return s.boundStatus != nullptr ? s.boundStatus[j] : 0; }

  void monitorValues() {
    // The monitor's least-squares gradient measure.
    s.cgMeasure = s.resColMax;
    // After shift() the prev fields describe the step just accepted, so this is the ratio of its
    // projected residual to the one before.
    s.rho = s.iteration != 0.0 && g.prevProjRes2 > 0.0 ? g.prevProjRes / g.prevProjRes2 : 0.0;
    const double a = std::fmin(1.0, g.prevMaxStep);
    // A full step gives the whole predicted value; a limit of 0.5 gives 0.5 * 1.5 = 0.75 of it.
    s.slope = a * (2.0 - a) * g.prevPred;
    s.stepMark = g.prevKind < 0 ? 1 : 0;
    s.f = g.fCur;
  }

  // The pre-step check: true when the run stops.
  bool stops(int32_t st) const {
    // limit decides only whether the evaluation and iteration budgets are enforced on this pass.
    // During a restart, with nothing released, an exhausted budget does not stop the run.
    bool limit = false;
    if (g.released >= 0) {
      limit = true;
    } else if (g.restart != 0) {
      limit = false;
    } else if ((g.prevKind == -1 && g.stepSmall <= 0.25) || (st < 0 && st != -2)) {
      limit = true;
    } else {
      // True as soon as one small-change test holds: predicted reduction, function value, last
      // movement, step length or a code of -2. If none holds, the budgets apply.
      const bool progress = g.twoF * s.fConv * s.fConv >= g.pred || s.absFConv >= g.twoF ||
                            g.xNorm * s.xConv >= g.dxNorm || g.stepSmall > 0.25 || st == -2;
      if (!progress) {
        limit = true;
      } else if (s.activeCount2 > 0) {
        for (int32_t i = 0; i < s.n && !limit; ++i) {
          // With flag 1 and a negative gradient, or flag -1 and a positive one, f would fall by
          // moving off the bound into the interior, so the point is not settled and the budgets
          // apply.
          if (std::fabs(s.grad[i]) >= 0.001 && s.grad[i] * flag(i) < 0.0) limit = true;
        }
      }
    }
    if (limit && (s.nFun > s.maxFunc || s.iteration > s.maxIter)) return true;
    return st == -1 || (st >= -5 && st <= -3);
  }

  // The largest step along the direction that keeps the free parameters
  // in their bounds, at most 3.
  double stepBound() const {
    double m = 3.0;
    if (s.boundStatus == nullptr) return m;
    for (int32_t i = 0; i < s.n; ++i) {
      if (flag(i) != 0) continue;
      const double d = s.pointWork5[i];
      // With x = 1, an upper bound of 2 and d = 4 the step is cut to 0.25. A zero component passes
      // neither test, so there is no division by 0.
      if (d > 0.0 && s.upperBound[i] < kBig) m = std::fmin(m, (s.upperBound[i] - s.x[i]) / d);
      if (d < 0.0 && s.lowerBound[i] > -kBig) m = std::fmin(m, (s.lowerBound[i] - s.x[i]) / d);
    }
    return m;
  }

  // The free parameters first in activeIdx, as the line searches read it.
  void freeOrder() const {
    // Both groups keep ascending order: flags 0, 1, 0 give the order 0, 2, 1.
    if (s.activeIdx == nullptr) return;
    int32_t k = 0;
    for (int32_t i = 0; i < s.n; ++i) {
      if (flag(i) == 0) s.activeIdx[k++] = i;
    }
    for (int32_t i = 0; i < s.n; ++i) {
      if (flag(i) != 0) s.activeIdx[k++] = i;
    }
  }

  // Parameters that ended within 0.001 of a bound go onto it; true when
  // any moved.
  bool snap() {
    if (s.boundStatus == nullptr) return false;
    bool moved = false;
    for (int32_t i = 0; i < s.n; ++i) {
      if (flag(i) != 0) continue;
      if (s.lowerBound[i] > -kBig && s.x[i] < s.lowerBound[i] + kSnap) {
        s.boundStatus[i] = 1;
        // The bound is assigned exactly, which is what lets unsnap() detect a withdrawn step by
        // plain inequality. The caller must evaluate again after a move, as f still belongs to the
        // old point.
        s.x[i] = s.lowerBound[i];
      } else if (s.upperBound[i] < kBig && s.x[i] > s.upperBound[i] - kSnap) {
        s.boundStatus[i] = -1;
        s.x[i] = s.upperBound[i];
      } else {
        continue;
      }
      s.activeCount2 += 1;
      moved = true;
    }
    return moved;
  }

  // A parameter held at a bound that x no longer lies on (the step that
  // put it there was taken back) is free again.
  void unsnap() {
    if (s.boundStatus == nullptr) return;
    for (int32_t i = 0; i < s.n; ++i) {
      const int32_t f = flag(i);
      if ((f == 1 && s.x[i] != s.lowerBound[i]) || (f == -1 && s.x[i] != s.upperBound[i])) {
        s.boundStatus[i] = 0;
        s.activeCount2 -= 1;
      }
    }
  }

  void shift() {
    // In each pair the older slot is saved before the newer is overwritten. The call must come
    // before the new pred, projRes and rank are stored in g, or the history would lose the step
    // just taken.
    g.prevProjRes2 = g.prevProjRes, g.prevProjRes = g.projRes;
    g.prevTwoF2 = g.prevTwoF, g.prevTwoF = g.twoF;
    g.prevStepNorm2 = g.prevStepNorm, g.prevStepNorm = g.stepNorm;
    g.prevPred2 = g.prevPred, g.prevPred = g.pred;
    g.prevStepLen2 = g.prevStepLen, g.prevStepLen = s.stepSize;
    g.prevMaxStep2 = g.prevMaxStep, g.prevMaxStep = s.maxStep;
    g.prevRank2 = g.prevRank, g.prevRank = g.rank;
    g.prevKind2 = g.prevKind, g.prevKind = g.kind;
    g.nTries = 0;
    g.restartRank = g.rank;
  }

  int32_t run();
};

int32_t Gn::run() {
  const int32_t n = s.n;
  double* xPrev = s.pointWork3;
  int32_t r = 0, st = 0;
  bool first = true;

  s.evalKind = 1;
  if (failed(s, s.cbFun(&s))) goto failure;
  g.fCur = s.f;
  g.prevTwoF = 2.0 * s.f;
  // A starting decrease is supplied when none is given; f = 40 yields 2.
  if (s.lsqFlag != 0 && !(s.fDecrease > 0.0)) s.fDecrease = std::fabs(s.f / 20.0);

loopHead:
  // Entered at the start, on a callback's request (100) and after a step is taken back; each time
  // the direction is computed afresh with no ridge.
  s.stepSize = s.par2;
  s.itersSinceRestart = 0;
  if (s.iteration != 0.0) s.nRestart += 1;
  s.ridge = 0.0;
  s.fPrev = s.f;
  st = znlpgnstep(&g, &g.rank, &g.pred, &g.projRes, &g.gradNorm);
  if (st < -10) goto failure;
  if (first) {
    first = false;
    monitorValues();
    r = s.cbIter(&s, 10);
    if (r == 100) {
      copy(xPrev, s.x, n);
      goto loopHead;
    }
    if (r != 0) goto exit;
  }

iteration:
  g.xNorm = znorm2(n, 1, s.x);
  g.stepNorm = znorm2(n, 1, s.pointWork5);
  // Exceeds 0.25 once the step norm falls below about 4.2e-8; the small addend keeps a zero step
  // from dividing by 0.
  g.stepSmall = 1.053671212772351e-8 / (1.110223024625157e-16 + g.stepNorm);
  g.twoF = 2.0 * g.fCur;

preCheck:
  if (stops(st)) goto failure;
  st = znlpgnstrategy(&g);
  if (st < -10) goto failure;
  // These codes go through the check again, where -5 to -3 end the run and the lower ones are
  // subject to the budgets.
  if (st >= -10 && st <= -3) goto preCheck;

  s.maxStep = stepBound();
  copy(xPrev, s.x, n);
  copy(s.pointWork4, s.grad, n);
  s.f = s.fPrev = g.fCur;
  {
    int32_t rc = 0;
    if (std::abs(g.kind) == 2) {
      s.stepSize = std::fmin(1.0, s.maxStep);
      for (int32_t i = 0; i < n; ++i) s.x[i] = xPrev[i] + s.stepSize * s.pointWork5[i];
      g.dxNorm = distance(s);
      s.evalKind = 1;
      if (failed(s, s.cbFun(&s))) goto failure;
      g.fCur = s.f;
      s.fDecrease = s.fPrev - s.f;
    } else {
      freeOrder();
      s.slope = 0.0;
      for (int32_t i = 0; i < n; ++i) s.slope += s.grad[i] * s.pointWork5[i];
      if (s.lineSearch == 11) {
        const int32_t m = s.m;
        // The older half must be saved before the current residuals replace the first half, so
        // lsModel needs room for 2m values.
        copy(s.lsModel + m, s.lsModel, m);
        copy(s.lsModel, s.funcWork, m);
        rc = znlplsgaunew(&s);
        if (rc != 0) {
          // When the Gauss-Newton search fails, f is put back to its starting value before the
          // installed search takes over.
          s.f = s.fPrev;
          rc = s.lineSearchFn(&s);
        }
      } else {
        rc = s.lineSearchFn(&s);
      }
      g.dxNorm = distance(s);
      g.fCur = s.f;
      s.fDecrease = s.fPrev - s.f;
      if (rc != 0) goto failure;
    }
  }
  if (snap()) {
    // The residuals, f and the decrease belong to the point on the bound.
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) goto failure;
    g.fCur = s.f;
    s.fDecrease = s.fPrev - s.f;
  }

  {
    // The results go into locals so that g still describes the step just taken until it is
    // accepted; only the new projected residual is written to g.
    int32_t rank2 = 0;
    double pred2 = 0.0, grad2 = 0.0;
    const int32_t st2 = znlpgnstep(&g, &rank2, &pred2, &g.projResNew, &grad2);
    if (st2 < -10) goto failure;
    // The step is taken back when the code is -2 and the step length collapsed (at most 0.001 for
    // a maxStep of 3), or when a step of kind 2 or -2 did not reduce the projected residual.
    if (g.restartRank != 0 && st2 != -1 && st2 != -3 &&
        ((st2 == -2 && s.stepSize <= s.maxStep / 3000.0) || (g.projResNew >= g.projRes && std::abs(g.kind) == 2))) {
      g.restart = 1;
      g.nTries += 1;
      g.restartRank = g.rank;
      g.fRestart = s.f;
      // x must be restored first, since unsnap() compares it with the bounds; the evaluation then
      // brings f and the residuals back to that point.
      copy(s.x, xPrev, n);
      unsnap();
      s.evalKind = 1;
      if (failed(s, s.cbFun(&s))) goto failure;
      g.fCur = s.f;
      s.stepSize = g.prevStepLen;
      s.maxStep = g.prevMaxStep;
      goto loopHead;
    }
    g.restart = 0;
    shift();
    s.iteration += 1.0;
    g.pred = pred2;
    g.projRes = g.projResNew;
    g.rank = rank2;
    g.gradNorm = grad2;
    // Only -5 survives to the next pre-check, which then ends the run after the monitor has seen
    // this iterate.
    st = st2 == -5 ? -5 : 0;
  }
  if (s.ridge > 0.0) {
    const double h = s.ridge / 2.0;
    // The ridge is halved per accepted step until the half falls below floor. A ridge of 0.05
    // gives 0.025 < 0.03125, so it becomes 0 and floor shrinks to 0.0078125, letting a later ridge
    // decay further.
    if (floor > h) {
      floor *= 0.25;
      s.ridge = 0.0;
    } else {
      s.ridge = h;
    }
  }
  monitorValues();
  r = s.cbIter(&s, 1);
  if (r == 100) goto loopHead;
  if (r == 0) goto iteration;
  goto exit;

// The callback may still ask for a restart with 100; any other answer becomes the return value.
failure:
  monitorValues();
  r = s.cbIter(&s, -5);
  if (r == 100) goto loopHead;

exit:
  s.rho = g.prevProjRes != 0.0 ? g.projRes / g.prevProjRes : 0.0;
  return r;
}

}  // namespace

int32_t znlpgaunew(NlpState* state) {
  NlpState& s = *state;
  const int32_t n = s.n;
  // Written as a negated test so that a NaN is replaced by the default too.
  if (!(s.par2 > 0.0 && s.par2 <= 1.0)) s.par2 = 1.0;
  if (!(s.lsPrec > 0.0)) s.lsPrec = 0.1;
  s.iteration = 0.0;
  s.lsCount = s.nGrad = s.nHess = s.nFun = s.nRestart = 0;
  s.activeCount2 = znlpbndplace(&s, 2);
  // With every parameter held at a bound there is nothing to iterate on, so the return comes
  // before any callback.
  if (s.activeCount2 == n) return 10;
  s.gradStart = s.pointWork4;
  // direction and dirReduced share one array, so writing either changes both.
  s.direction = s.pointWork5;
  s.dirReduced = s.pointWork5;
  s.lsModel = s.funcWork2;
  copy(s.pointWork3, s.x, n);
  Gn run(s);
  GnStepState& g = run.g;
  const int32_t nFree = n - s.activeCount2 > 1 ? n - s.activeCount2 : 1;
  g.kind = 1;
  g.released = -1;
  g.restartRank = nFree;
  g.prevKind = g.prevKind2 = 1;
  g.prevRank = nFree;
  g.prevRank2 = 0;
  g.prevStepLen = g.prevStepLen2 = 1.0;
  // Twice the tolerance keeps the movement test from holding on the first pass: for a norm of 5
  // and xConv 1e-4 it compares 5e-4 with 1e-3. At x = 0 both sides are 0 and it does hold.
  g.dxNorm = 2.0 * s.xConv * znorm2(n, 1, s.x);
  return run.run();
}
