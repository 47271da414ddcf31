// The Newton-Raphson technique with ridging. Each iteration factors the
// reduced Hessian (ridged, or modified when it is indefinite), forms the
// Newton step or the scaled steepest descent, caps it, turns it away from
// a blocking constraint, and takes it by a line search; the ridge grows
// after poor steps and shrinks after good ones.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/hessian/znlpmodchol.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zsymind.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/newton/znlpnewrap.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
// Ten powers of ten below the largest double, so multiplying a ridge under this limit by 4 or 5
// cannot overflow.
constexpr double kRidgeMax = 1.7976931348623157e298;
constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny307 = 2.2250738585072014e-307;
constexpr double kTiny306 = 2.2250738585072014e-306;
constexpr double kTiny304 = 2.2250738585072014e-304;
constexpr double kEps16 = 1.110223024625157e-16;
constexpr double kModTau = 4.806217383937356e-06;

// Diagonal places of a packed triangle stored by rows: 0, 2, 5, 9. The 64-bit index keeps the
// product from overflowing.
inline int64_t dg(int64_t i) { return i * (i + 1) / 2 + i; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0 && to != from) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

// The storage forms of the Hessian, fixed at the start.
enum Form { FORM_SPARSE, FORM_DIAG, FORM_PACKED };

enum Flow {
  FLOW_NEXT,     // the next iteration
  FLOW_RESTART,  // back to the (re)start
  FLOW_END,      // the final evaluation and report with a status
  FLOW_RETURN,   // the technique's result as it stands
};

// code is the status to report for FLOW_END and the result for FLOW_RETURN; the other two flows
// ignore it.
struct Outcome {
  Flow flow;
  int32_t code;
};

// run() alternates restart() and iterate(), and each tells it through an Outcome where to go next.
// The steps share the state, the factor with its kind, and the free count, so factor() must
// precede step(), and nfree_ must be refreshed after each znlpnrprep that is followed by more
// steps.
class Newrap {
 public:
  explicit Newrap(NlpState& s) : s_(s) {}
  int32_t run();

 private:
  void start();
  Outcome restart();
  Outcome iterate();
  Outcome finish(int32_t status);
  bool factor();
  void step();
  void newtonStep(bool solve);
  void norms(double* gnorm, double* snorm) const;
  void restore() {
    s_.f = s_.fPrev;
    copy(s_.x, s_.pointWork3, s_.n);
  }
  int32_t freeCount() const { return s_.n - s_.activeCount1 - s_.activeCount2; }
  // From zero this gives ridge0_, then 4 and 16 times that.
  void raiseRidge() { s_.ridge = s_.ridge == 0.0 ? ridge0_ : 4.0 * s_.ridge; }

  NlpState& s_;
  Form form_ = FORM_PACKED;
  int32_t hcase_ = HCASE_CHOL;
  bool constrained_ = false;
  // Smallest nonzero ridge to start from. The sparse form rescales it at each restart, and
  // iterate() lowers it when a ridge becomes negligible.
  double ridge0_ = 1e-4;
  // 1 takes Newton steps, 0 the scaled gradient without a factor. It outlives a restart, so a
  // blocked Newton step can be followed by a gradient step.
  int32_t newtonMode_ = 1;
  bool started_ = false;
  int32_t shallow_ = 0;
  int32_t factorKind_ = 0;  // 0 none, 1 Cholesky-type factor, 2 symmetric indefinite
  double diagNorm_ = 0.0;
  int32_t nfree_ = 0;
  double deriv_ = 0.0;  // the directional derivative of the step
  double* hessFact_ = nullptr;
  double* dirFree_ = nullptr;
  double* diag_ = nullptr;
  double factInfo_[5] = {};
  NlpFn lineSearch_ = nullptr;
};

void Newrap::start() {
  NlpState& s = s_;
  s.maxStep = kBig;
  constrained_ = s.hasBounds != 0 || s.hasLinear != 0;
  // Linear constraints force the packed form even for a sparse or diagonal Hessian, since reducing
  // it to the free space generally fills it in.
  if (s.hessKind == HESS_SPARSE && s.hasLinear == 0) {
    form_ = FORM_SPARSE;
    hcase_ = s.hasBounds != 0 ? HCASE_SPARSE_FREE : HCASE_SPARSE;
    hessFact_ = s.hessFactor;
  } else if (s.hessKind == HESS_DIAG && s.hasLinear == 0) {
    form_ = FORM_DIAG;
    hcase_ = HCASE_DIAG;
  } else {
    form_ = FORM_PACKED;
    hcase_ = HCASE_CHOL;
  }
  if (form_ != FORM_SPARSE) hessFact_ = s.hessStore2 != nullptr ? s.hessStore2 : s.hessFactor;
  s.stepMark = 0;
  s.nRestart = 0;
  s.nHess = 0;
  s.nFun = 0;
  s.slope = 0.0;
  s.iteration = 0.0;
  dirFree_ = s.techWork;
  // The second n values of techWork, directly after the free step, so techWork must hold at least
  // 2n.
  diag_ = s.techWork + s.n;
  s.dirReduced = dirFree_;
  s.gradStart = s.pointWork4;
  s.direction = s.pointWork5;
  copy(s.pointWork3, s.x, s.n);
  lineSearch_ = s.lineSearchFn != nullptr ? s.lineSearchFn : znlplsinstall(s.lineSearch);
}

Outcome Newrap::restart() {
  NlpState& s = s_;
  s.techStatus = 0;
  s.ridge = 0.0;
  s.itersSinceRestart = 0;
  if (s.iteration != 0.0) s.nRestart += 1;
  // A failure here is returned at once and does not pass through finish().
  const int32_t rc = znlpnrprep(&s, 1, newtonMode_);
  if (rc != 0) return {FLOW_RETURN, rc};
  if (s.lastStatus != 0.0) return {FLOW_RETURN, 0};
  nfree_ = freeCount();
  // The first n values of the sparse store are the diagonal, so the starting ridge follows its
  // size; the floor keeps it positive for a zero diagonal. This must follow znlpnrprep, which
  // brings the Hessian up to date.
  if (form_ == FORM_SPARSE) ridge0_ = 1e-4 * std::max(znorm2(s.n, 1, s.hessStore), kEps16);
  if (!started_) {
    started_ = true;
    const int32_t it = s.cbIter(&s, 10);
    if (it == 100) return {FLOW_RESTART, 0};
    if (it != 0) return {FLOW_RETURN, it};
  }
  shallow_ = 0;
  return {FLOW_NEXT, 0};
}

// Leaves in hessFact_ a factor usable by step() and records in ridge and stepMark what had to be
// added. It returns false in the sparse form alone, when the ridge reaches its limit.
bool Newrap::factor() {
  NlpState& s = s_;
  const int32_t n = s.n;
  factorKind_ = 0;
  s.stepMark = 0;
  switch (form_) {
    case FORM_SPARSE: {
      const bool bnd = s.hasBounds != 0;
      for (;;) {
        // The factor is computed in place, so each attempt scatters the Hessian again before the
        // ridge is added to the n diagonal places at the front.
        znlpspscatter(bnd ? s.spPos : nullptr, bnd ? s.spPerm : nullptr, 0, n, s.hessIdx, s.spFacStart, s.spOrder,
                      s.hessStore, hessFact_);
        if (s.ridge > 0.0) {
          for (int32_t i = 0; i < n; ++i) hessFact_[i] += s.ridge;
        }
        double logDet = 0.0;
        if (znlphessfactor(&s, hcase_, n, s.par1, &logDet, s.hessStore, hessFact_) == 0) {
          factorKind_ = 1;
          break;
        }
        s.ridge = s.ridge == 0.0 ? ridge0_ : 5.0 * s.ridge;
        s.stepMark = 1;
        if (s.ridge >= kRidgeMax) return false;
      }
      break;
    }
    case FORM_DIAG: {
      double* d = hessFact_;
      double big = 0.0;
      for (int32_t i = 0; i < nfree_; ++i) {
        d[i] = s.hessStore[i] + (s.ridge > 0.0 ? s.ridge : 0.0);
        big = std::max(big, std::fabs(d[i]));
      }
      // Entries count as too small relative to the largest one; for an all but zero diagonal the
      // threshold becomes a tiny absolute number.
      double thr = s.par1 * big;
      if (thr < kTiny308) thr = kTiny306;
      bool low = false;
      double shift = ridge0_;
      for (int32_t i = 0; i < nfree_; ++i) {
        if (d[i] <= thr) {
          low = true;
          // The shift lifts the lowest entry to at least ridge0_. For entries 4 and -3 with
          // ridge0_ = 0.0001 it is 3.0001, giving 7.0001 and 0.0001. Square roots are stored, and
          // step() squares them again.
          shift = std::max(shift, ridge0_ - d[i]);
        }
      }
      if (low) {
        for (int32_t i = 0; i < nfree_; ++i) d[i] = std::sqrt(d[i] + shift);
        s.stepMark = 1;
        s.ridge = std::max(ridge0_, s.ridge + shift);
      } else {
        for (int32_t i = 0; i < nfree_; ++i) d[i] = std::sqrt(d[i]);
      }
      break;
    }
    case FORM_PACKED: {
      if (nfree_ == 0) break;
      const int64_t np = static_cast<int64_t>(nfree_) * (nfree_ + 1) / 2;
      // Factoring overwrites hessFact_, so each attempt starts from a fresh copy of hessStore.
      auto load = [&](double add) {
        copy(hessFact_, s.hessStore, np);
        if (add > 0.0) {
          for (int32_t i = 0; i < nfree_; ++i) hessFact_[dg(i)] += add;
        }
      };
      load(s.ridge);
      zsymindfact(nfree_, s.par1, factInfo_, hessFact_, s.intWork1);
      factorKind_ = 2;
      // No negative and no zero pivots: the matrix is positive definite, and this factor is used
      // as it stands.
      if (factInfo_[3] == 0.0 && factInfo_[4] == 0.0) break;
      s.stepMark = 1;
      if (factInfo_[4] > 0.0) {
        // Zero pivots: refactored with the starting ridge, whatever comes.
        load(ridge0_);
        zsymindfact(nfree_, s.par1, factInfo_, hessFact_, s.intWork1);
        s.ridge = std::max(ridge0_, s.ridge + ridge0_);
      } else {
        // Negative pivots: the modified Cholesky factor of the unridged matrix.
        load(0.0);
        const double delta = znlpmodchol(nfree_, s.intWork1, kModTau, kModTau, hessFact_, nullptr, s.pointWork1);
        s.ridge = std::max(ridge0_, s.ridge + delta);
        // Sends step() to newtonStep(), which solves in the pivot order left in intWork1.
        factorKind_ = 1;
      }
      break;
    }
  }
  if (s.ridge > 0.0) s.stepMark = 1;
  return true;
}

// The step from the factor; the permuted Cholesky factor of the packed
// form is solved in its pivot order.
void Newrap::newtonStep(bool solve) {
  NlpState& s = s_;
  // gradStart is the right-hand side here; without a solve, or after a failed one, it becomes the
  // direction itself.
  copy(dirFree_, s.gradStart, nfree_);
  if (solve && nfree_ > 0) {
    const bool permute = form_ == FORM_PACKED;
    double* w = s.pointWork1;
    const int32_t* perm = s.intWork1;
    if (permute) {
      // With perm = {2, 0, 1}, (a, b, c) becomes (c, a, b) for the solve, and the loop after it
      // puts the values back in their places.
      for (int32_t j = 0; j < nfree_; ++j) w[j] = dirFree_[perm[j]];
      copy(dirFree_, w, nfree_);
    }
    if (znlphesssolve(&s, hcase_, nfree_, hessFact_, dirFree_) != 0) {
      // The failed solve may have altered dirFree_, so it is filled again.
      copy(dirFree_, s.gradStart, nfree_);
    } else if (permute) {
      for (int32_t j = 0; j < nfree_; ++j) w[perm[j]] = dirFree_[j];
      copy(dirFree_, w, nfree_);
    }
  }
  znlpunscale(&s, dirFree_);
  znlpscatterfree(&s, dirFree_, s.direction);
}

void Newrap::step() {
  NlpState& s = s_;
  // Gradient mode does not touch the factor, so it works even when none could be made.
  if (newtonMode_ == 0) {
    newtonStep(false);
    return;
  }
  if (form_ == FORM_DIAG) {
    copy(dirFree_, s.gradStart, nfree_);
    for (int32_t i = 0; i < nfree_; ++i) {
      const double d2 = hessFact_[i] * hessFact_[i];
      // A pivot negligible beside the gradient entry gives a zero component instead of an
      // overflowing quotient.
      dirFree_[i] = d2 <= kTiny304 * std::max(1.0, std::fabs(dirFree_[i])) ? 0.0 : dirFree_[i] / d2;
    }
  } else if (form_ == FORM_PACKED && factorKind_ == 2) {
    copy(dirFree_, s.gradStart, nfree_);
    znlpsymindsolve2(nfree_, 1, 1, s.par1, hessFact_, dirFree_, s.intWork1);
  } else {
    newtonStep(true);
    return;
  }
  znlpunscale(&s, dirFree_);
  znlpscatterfree(&s, dirFree_, s.direction);
}

void Newrap::norms(double* gnorm, double* snorm) const {
  const NlpState& s = s_;
  if (s.hasLinear != 0) {
    *gnorm = znorm2(nfree_, 1, s.conWork1);
    *snorm = znorm2(nfree_, 1, dirFree_);
  } else if (s.hasBounds != 0) {
    double sum = 0.0;
    for (int32_t k = 0; k < s.n - s.activeCount2; ++k) {
      const double g = s.grad[s.activeIdx[k]];
      // The test comes before the addition, so the sum stops at the largest double and does not
      // become infinite.
      if (g * g > kBig - sum) {
        sum = kBig;
        break;
      }
      sum += g * g;
    }
    *gnorm = std::sqrt(sum);
    *snorm = znorm2(nfree_, 1, dirFree_);
  } else {
    *gnorm = znorm2(s.n, 1, s.grad);
    *snorm = znorm2(s.n, 1, s.direction);
  }
}

// One iteration: a descent direction, its cut and constraint tests, the line search, the
// derivatives at the new point, the monitor, and the ridge for the next factor. Failures restore x
// where needed and ask for a restart if there has been progress since the last one; otherwise they
// end with a status, which prevents endless restarts.
Outcome Newrap::iterate() {
  NlpState& s = s_;
  const int32_t n = s.n;
  s.fPrev = s.f;
  copy(s.pointWork3, s.x, n);
  diagNorm_ = znorm2(nfree_, 1, diag_);
  // A diagonal of practically zero would give a useless factor, so the ridge starts at once.
  if (diagNorm_ <= kTiny307 && s.ridge == 0.0) s.ridge = ridge0_;

  // The factor and a usable direction; the ridge grows until there is one.
  double snorm = 0.0;
  bool refactor = true;
  for (;;) {
    if (refactor && !factor()) return {FLOW_END, -5};
    step();
    double gnorm = 0.0;
    deriv_ = znlpprojdot(&s, dirFree_, s.conWork1, s.direction, s.grad);
    s.slope = -deriv_;
    norms(&gnorm, &snorm);
    // A vanishing step is worth another try in Newton mode if the gradient is not negligible
    // itself.
    if (snorm <= kTiny308) {
      if (newtonMode_ != 1 || !(gnorm > kTiny304)) return {FLOW_END, -5};
    } else if (deriv_ >= -kTiny308) {
      if (newtonMode_ == 0) return {FLOW_END, -5};
    } else {
      break;
    }
    raiseRidge();
    // At the ridge limit the loop turns to the scaled gradient without another factoring. A
    // further failure then returns, so the loop ends.
    refactor = s.ridge < kRidgeMax;
    if (!refactor) newtonMode_ = 0;
  }

  // A long step is cut to norm 10; slope keeps the value of the whole step.
  const double xn = znorm2(n, 1, s.x);
  // The cut depends on the size of x: a step of norm 500 is divided by 50 when x has norm 3, but
  // stays whole when x has norm 80.
  if (snorm / 10.0 > std::max(1.0, xn)) {
    const double f = snorm / 10.0;
    for (int32_t i = 0; i < n; ++i) s.direction[i] /= f;
    if (dirFree_ != s.direction) {
      // Cut like the full direction, so that the two forms describe the same step when the
      // derivative is computed again.
      for (int32_t i = 0; i < nfree_; ++i) dirFree_[i] /= f;
    }
  }
  s.maxStep = kBig;

  if (constrained_) {
    int32_t blocking = -1;
    znlpratiotest(&s, 1, 0, s.pointWork3, s.direction, &blocking, nullptr);
    if (s.maxStep <= 0.001 && newtonMode_ == 1) {
      const int32_t turned = znlpsteptilt(&s);
      // The step was not turned and has practically no room. The next start uses the scaled
      // gradient instead of the Newton step.
      if (turned != 1 && s.maxStep <= kTiny306) {
        restore();
        newtonMode_ = 0;
        return {FLOW_RESTART, 0};
      }
      // Turning changes the direction, so the derivative taken before no longer holds.
      deriv_ = znlpprojdot(&s, dirFree_, s.conWork1, s.direction, s.grad);
    }
    if (s.maxStep <= kTiny308) {
      // The turn used x as its work area.
      restore();
      return {FLOW_END, -5};
    }
  }

  // The line search, by method 8 after five shallow difference steps.
  copy(s.gradStart, s.grad, n);
  // The count is not cleared by steep steps in between; a restart or the use of method 8 clears
  // it.
  if (s.fdFlags != 0 && deriv_ > -1e-6) shallow_ += 1;
  int32_t rc;
  if (shallow_ > 5) {
    shallow_ = 0;
    rc = znlplinesrch8(&s);
  } else {
    rc = lineSearch_(&s);
  }
  s.fDecrease = s.fPrev - s.f;
  // fDecrease is taken before restore() puts the old f back.
  if (rc != 0 || s.stepSize <= kTiny308) {
    restore();
    return s.itersSinceRestart > 0 ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -5};
  }
  // Without a measurable decrease or prediction the ratio is set to 1, which avoids a meaningless
  // quotient and counts as a good step for the ridge.
  s.rho = s.fDecrease < kEps16 || s.slope <= kTiny308 ? 1.0 : s.fDecrease / s.slope;
  if (constrained_) {
    const NlpConRoutines& c = znlpconroutines();
    if (c.conviol(&s, 0, 0, s.relaxCount) != 0) {
      if (c.feasible(&s, -1) < 0) return {FLOW_END, -6};
      return s.itersSinceRestart > 0 ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -5};
    }
  }

  // The new point.
  if (newtonMode_ == 0) {
    // The gradient step succeeded, so Newton steps resume without a ridge. This comes before
    // znlpnrprep, which is told the mode.
    s.ridge = 0.0;
    newtonMode_ = 1;
  }
  s.iteration += 1.0;
  s.itersSinceRestart += 1;
  if (znlpnrprep(&s, 0, newtonMode_) != 0 || s.lastStatus != 0.0) {
    restore();
    // The counter was already raised for this step, so progress since the restart means more than
    // 1 here.
    return s.itersSinceRestart > 1 ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -5};
  }
  nfree_ = freeCount();
  const int32_t it = s.cbIter(&s, 1);
  if (it == 100) return {FLOW_RESTART, 0};
  if (it != 0) return {FLOW_RETURN, it};

  // The ridge after the step: up after a poor decrease ratio, down after
  // a good one, dropped (and the starting ridge lowered) when negligible.
  if (s.techStatus != 0) {
    s.ridge = 0.0;
  } else {
    const double q = s.rho;
    if (q < 0.1) {
      // From a ridge of 0.01, a ratio of 0.05 gives 0.02 and a ratio of 0.0005 gives 0.04. Ratios
      // from 0.1 to 0.5 leave the ridge as it is.
      const double r = s.ridge == 0.0 ? ridge0_ : 2.0 * s.ridge;
      s.ridge = q < 0.001 ? 2.0 * r : r;
      if (s.ridge >= kRidgeMax) return {FLOW_RETURN, -5};
    } else if (q > 0.5 && s.ridge > 0.0) {
      // The cuts multiply: 0.01 becomes 0.005 for a ratio of 0.6, 0.0025 for 0.8 and 0.0005 for
      // 0.95.
      double t = s.ridge * 0.5;
      if (q > 0.7) t *= 0.5;
      if (q > 0.9) t *= 0.2;
      // With ridge0_ = 0.0001 and a diagonal norm of 100 the bound is 0.0001. A ridge below it is
      // dropped, and the next one starts ten times lower.
      if (std::min(ridge0_, diagNorm_ * 1e-5) > t) {
        s.ridge = 0.0;
        ridge0_ *= 0.1;
      } else {
        s.ridge = t;
      }
    }
  }
  return {FLOW_NEXT, 0};
}

Outcome Newrap::finish(int32_t status) {
  NlpState& s = s_;
  // After at least one iteration, f and the derivatives are computed again at the final x, so the
  // report matches that point. A failing objective changes the status to -3.
  if (s.iteration != 0.0) {
    s.evalKind = 1;
    if (s.cbFun(&s) != 0 || s.lastStatus != 0.0) status = -3;
    znlpnrprep(&s, 1, newtonMode_);
  }
  const int32_t rc = s.cbIter(&s, status);
  if (rc == 100) return {FLOW_RESTART, 0};
  return {FLOW_RETURN, rc};
}

int32_t Newrap::run() {
  start();
  for (;;) {
    // Reached at first and again after each FLOW_RESTART, including one that the monitor asks for
    // in finish().
    Outcome o = restart();
    while (o.flow == FLOW_NEXT) o = iterate();
    if (o.flow == FLOW_END) o = finish(o.code);
    if (o.flow == FLOW_RETURN) return o.code;
  }
}

}  // namespace

int32_t znlpnewrap(NlpState* state) {
  Newrap t(*state);
  return t.run();
}
