// The main iteration of the quasi-Newton technique under nonlinear
// constraints: the (re)start with its evaluation, feasibility restoration
// and initial factor, the iteration (directional data, penalty weights,
// line search on the merit, damped update, watchdog, best point) and the
// exit with its restoration retry.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/znlphin.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/qnnlc/znlpqnnlc.h"
#include "nlp/techniques/lsq/znlpguarddot.h"
#include "nlp/techniques/quadratic/znlpquadas.h"
#include "nlp/techniques/quadratic/znlpvmcwd.h"

namespace {

// Runs the optimization as a small state machine: each step returns an Outcome that names the next
// step, and run() dispatches until one ends the run. A restart evaluates x, builds the first
// factor and solves a QP; an iteration then turns that QP's step and multipliers into new weights,
// a searched point and an updated factor, and solves the next QP for its successor. The current
// and best values of f and the merit must always refer to the same penalty weights to be
// comparable. Failures first return to the best point where it is better, and may earn one more
// restoration before the report.
constexpr double kRel14 = 1.110223024625157e-14;
constexpr double kEps16 = 1.110223024625157e-16;
constexpr double kTiny303 = 2.2250738585072014e-303;
constexpr double kTiny304 = 2.2250738585072014e-304;

void copy(double* to, const double* from, int32_t n) {
  if (n > 0) std::memcpy(to, from, 8 * static_cast<size_t>(n));
}

// The violation term of constraint i with value c.
double pen(int32_t i, int32_t me, double c) { return i < me ? std::fabs(c) : std::fmax(0.0, -c); }

// EXIT_FAIL still consults cbIter, EXIT_RETRY may try a restoration, EXIT_REPORT prints the trace,
// and RETURN leaves without it. The code beside the flow carries the status; RESTART and ITERATE
// ignore it.
enum Flow { RESTART, ITERATE, EXIT_FAIL, EXIT_RETRY, EXIT_REPORT, RETURN };

struct Outcome {
  Flow flow;
  int32_t code;
};

class Qnnlc {
 public:
  explicit Qnnlc(NlpState& s) : s_(s) {}
  int32_t run();

 private:
  Outcome restart();
  Outcome iterate();
  Outcome lineSearch(double* model, double* ratio);
  void weights(double gd, double dBd, double P);
  void takeBest();
  Outcome exitFail(int32_t status);
  Outcome exitRetry(int32_t status);
  int32_t exitReport(int32_t status);
  int32_t handOver(int32_t status);
  const double* d() const { return r_.qpZ; }

  NlpState& s_;
  QnlcRecord r_{};
  NlpState save_{};
  int32_t n_ = 0, m_ = 0, me_ = 0;
  double f_ = 0.0, W_ = 0.0;
  double fBest_ = 0.0, meritBest_ = 0.0, conMaxBest_ = 0.0, iterBest_ = 0.0, lastRestart_ = 0.0;
  double gd_ = 0.0;
  // When 1, the line search demands a sufficient decrease of the merit; when 0, it also takes a
  // point where the merit or the Lagrangian merely does not rise.
  int32_t strict_ = 0;
  // 0 means that a restoration may be tried, 1 that the run continues from a restored point, and
  // -1 that the last attempt brought nothing or its point was given up. A new best point more than
  // three iterations after a restart sets it back to 0.
  int32_t restoreState_ = 0;
  bool reported_ = false;
};

void Qnnlc::takeBest() {
  iterBest_ = s_.iteration;
  meritBest_ = W_;
  fBest_ = f_;
  conMaxBest_ = s_.maxConViol;
  copy(r_.xBest, s_.x, n_);
  copy(r_.conBest, r_.conVal, m_);
}

Outcome Qnnlc::restart() {
  NlpState& s = s_;
  for (;;) {
    iterBest_ = s.iteration;
    s.itersSinceRestart = 0;
    if (s.iteration != 0.0) s.nRestart += 1;
    // Six iterations back, so the strict period tested in iterate() counts as over right after a
    // restart.
    lastRestart_ = s.iteration - 6.0;
    copy(s.pointWork3, s.x, n_);
    s.stepMark = 0;
    s.x[n_] = 0.0;
    // Tiny but positive weights leave the merit almost equal to f until weights() raises them from
    // the multipliers.
    for (int32_t i = 0; i < m_; ++i) r_.penWeight[i] = 1e-20;
    if (znlpqnceval(&s) != 0) {
      copy(r_.xBest, s.x, n_);
      return {EXIT_REPORT, -1};
    }
    // f and W describe the point just evaluated, whatever a restoration
    // before did to x; the best point is kept while a restoration counts.
    f_ = s.f;
    W_ = r_.merit;
    if (restoreState_ == 0) {
      fBest_ = f_;
      meritBest_ = W_;
      copy(r_.xBest, s.x, n_);
      copy(r_.conBest, r_.conVal, m_);
    }
    if (restoreState_ == 0 && s.tc20 > 0.0 && znorm2(m_, 1, r_.conVal) > 0.1) {
      // A result of 0, violation already small, also becomes -1, which prevents a second attempt
      // on the next pass. That pass evaluates everything again, because the sub-run overwrote
      // conVal.
      restoreState_ = znlpqncrestore(&s) == 1 ? 1 : -1;
      continue;
    }
    if (!reported_) {
      znlpconviol(&s, 1, 1, s.relaxCount);
      znlpactpart(&s, 0, 1, 0, nullptr, nullptr, nullptr);
      const int32_t rc = s.cbIter(&s, 10);
      // Set before the answer is examined, so that a restart requested here does not announce the
      // start again.
      reported_ = true;
      if (rc == 100) continue;
      s.stepMark = 0;
      if (rc != 0) return {EXIT_RETRY, rc};
    }
    // The initial factor of the Lagrangian's Hessian.
    if (s.wantHessian == 0) {
      if (std::isfinite(s.par10)) s.par10 = std::fmax(s.par10, kTiny304);
      ZNLPHIN(&s, 1, 0, 0, 2, s.hessStore);
      if (s.hessStore[0] < 1.0) {
        // j(j + 3)/2 is the place of diagonal element j in the packed triangle: 0, 2, 5 for n = 3.
        for (int64_t j = 0; j < n_; ++j) s.hessStore[j * (j + 3) / 2] = 1.0;
      }
    } else {
      s.evalKind = 3;
      if (s.cbHes(&s) != 0 || s.lastStatus != 0.0) return {RETURN, -2};
      if (s.hessKind == HESS_DIAG) {
        // The diagonal arrives in the first n entries, which overlap the packed triangle, so it is
        // moved out before the clearing.
        copy(s.pointWork1, s.hessStore, n_);
        for (int32_t k = 0; k < s.nPacked; ++k) s.hessStore[k] = 0.0;
        for (int64_t j = 0; j < n_; ++j) s.hessStore[j * (j + 3) / 2] = s.pointWork1[j];
      }
      znlpquadasmodchol(n_, s.par1, s.hessStore);
    }
    const int32_t rq = znlpqncqp(&s, 1);
    if (rq < 0) {
      // If the QP fails at a restored point, the run goes back to the best point from before the
      // restoration and tries again there.
      if (restoreState_ != 1) return {EXIT_FAIL, -5};
      copy(s.x, r_.xBest, n_);
      copy(r_.conVal, r_.conBest, m_);
      restoreState_ = -1;
      continue;
    }
    // Only now that its QP has a solution does the restored point replace the best one; until then
    // the old one was the fallback.
    if (restoreState_ == 1) {
      f_ = fBest_ = s.f;
      W_ = meritBest_ = r_.merit;
      copy(r_.xBest, s.x, n_);
      copy(r_.conBest, r_.conVal, m_);
    }
    znlpqnclagr(&s, &gd_);
    conMaxBest_ = s.maxConViol;
    return {ITERATE, 0};
  }
}

void Qnnlc::weights(double gd, double dBd, double P) {
  const double* lam = r_.mult;
  double* w = r_.penWeight;
  double* pr = r_.predRed;
  if (s_.variant == 1) {
    for (int32_t i = 0; i < m_; ++i) {
      const double a = std::fabs(lam[i]);
      // A weight never drops below the multiplier's size and otherwise falls at most halfway
      // towards it: multiplier 2 with weight 6 gives 4, multiplier 5 with weight 1 gives 5.
      w[i] = std::fmax(a, 0.5 * (a + w[i]));
    }
  } else {
    const double q = gd + 0.5 * dBd;
    // P is the weighted violation decrease predicted for a full step. With gd = 2 and dBd = 2 the
    // weights are raised only while P is below 3.
    if (q <= 0.0 || P >= 1.5 * std::fabs(gd)) return;
    // The weights stay when there is no share to spread.
    if (znlpvmcweights(m_, std::fabs(gd), lam, pr, w) < 0) return;
  }
  // New weights change the merit everywhere, so both points are measured again before they are
  // compared.
  W_ = znlpqncmerit(&s_, f_, r_.conVal);
  meritBest_ = znlpqncmerit(&s_, fBest_, r_.conBest);
  if (s_.iteration > iterBest_ && meritBest_ >= W_) takeBest();
}

// The search along d from pointWork3: the accepted point's model value and
// the ratio of the decrease to its prediction; EXIT_FAIL(-5) when none.
Outcome Qnnlc::lineSearch(double* model, double* ratio) {
  NlpState& s = s_;
  const double* dd = d();
  const double Wk = W_, fk = f_, Lk = s.lagVal;
  // The full step is tried first once the run has settled; early iterations and the first after a
  // restart begin with the par2 fraction.
  double alpha = s.iteration >= 5.0 && s.itersSinceRestart > 0 ? 1.0 : s.par2;
  copy(s.pointWork3, s.x, n_);
  copy(r_.conStart, r_.conVal, m_);
  // iterate() later forms the step and the gradient change from these two saved vectors, so they
  // must hold the starting point on success.
  copy(s.pointWork4, s.nlcWork2, n_);
  int32_t trials = 0;
  bool evaluated = false;
  double Wx = Wk;
  *ratio = -1.0;
  auto fail = [&]() -> Outcome {
    // Back at the start of the search, with its values.
    s.stepSize = alpha;
    copy(s.x, s.pointWork3, n_);
    copy(r_.conVal, r_.conStart, m_);
    s.f = fk;
    s.lagVal = Lk;
    r_.merit = Wk;
    return {EXIT_FAIL, -5};
  };
  for (;;) {
    bool moved = false;
    for (int32_t j = 0; j < n_; ++j) {
      s.x[j] = s.pointWork3[j] + alpha * dd[j];
      if (std::fabs(s.x[j] - s.pointWork3[j]) > kRel14 * (std::fabs(s.x[j]) + std::fabs(s.pointWork3[j]))) {
        moved = true;
      }
    }
    // The step has become too short to change x beyond rounding. The search ends, successfully
    // only if the last evaluated trial had lowered the merit.
    if (!moved) {
      if (evaluated && Wk > Wx) {
        *model = Wk - kRel14 * std::fabs(Wk);
        break;
      }
      return fail();
    }
    ++trials;
    s.evalKind = 1;
    int32_t rc = s.cbFun(&s);
    if (rc == 0 && s.lastStatus == 0.0) rc = znlpqnccon(&s);
    if (rc != 0 || s.lastStatus != 0.0) {
      // A point where the functions cannot be evaluated is answered by a tenfold shorter step,
      // within the same limit of 25 trials.
      if (alpha > kTiny303 && trials <= 25) {
        alpha *= 0.1;
        continue;
      }
      return fail();
    }
    evaluated = true;
    Wx = znlpqncmerit(&s, s.f, r_.conVal);
    double Lx = s.f;
    for (int32_t i = 0; i < m_; ++i) Lx -= r_.mult[i] * r_.conVal[i];
    s.lagVal = Lx;
    // The model of the merit along d: f's linear model and the violations
    // of the constraints' linear models, so that the decrease it predicts
    // is that of the merit also from a point that breaks the constraints.
    double m = fk + alpha * gd_;
    for (int32_t i = 0; i < m_; ++i) m += r_.penWeight[i] * pen(i, me_, r_.conStart[i] + alpha * r_.conDir[i]);
    if (strict_ == 0 && (Wx <= Wk || Lx <= Lk)) {
      *model = m;
      break;
    }
    const double E = Wk - kRel14 * std::fabs(Wk);
    *ratio = 0.0;
    // The model predicts no decrease beyond rounding, so a ratio would mean nothing: any point
    // that is not worse is taken, and an uphill direction ends the search.
    if (m > E) {
      if (Wk >= Wx) {
        *model = E;
        break;
      }
      if (gd_ > 0.0 || !(alpha > kTiny303) || trials > 25) return fail();
      alpha *= 0.1;
      continue;
    }
    const double pred = Wk - m, act = Wk - Wx;
    if (std::fabs(pred) <= kTiny304) {
      *ratio = 1.0;
    } else if (std::fabs(pred) * kEps16 >= std::fabs(act) || std::fabs(act) <= kTiny304) {
      *ratio = 0.0;
    } else {
      *ratio = act / pred;
    }
    // The first iteration after a restart must achieve half of the predicted decrease, the second
    // a fifth, later ones a tenth; after five trials a tenth is enough for all.
    const double level = trials > 5 ? 0.1 : s.itersSinceRestart == 0 ? 0.5 : s.itersSinceRestart == 1 ? 0.2 : 0.1;
    if (*ratio >= level) {
      *model = m;
      break;
    }
    // A rejected ratio is below 0.5, so the factor stays under 1 and the step shrinks each time. A
    // ratio of -1 gives 0.5 / 2 = 0.25, and very negative ones stop at 0.1.
    alpha = s.itersSinceRestart == 0 && *ratio < 0.01 ? 0.1 * alpha : alpha * std::fmax(0.1, 0.5 / (1.0 - *ratio));
    if (trials > 25) return fail();
  }
  s.stepSize = alpha;
  f_ = s.f;
  W_ = Wx;
  r_.merit = Wx;
  return {ITERATE, 0};
}

Outcome Qnnlc::iterate() {
  NlpState& s = s_;
  const double* dd = d();
  double* a = s.pointWork1;
  if (s.itersSinceRestart != 0) s.stepMark = 0;

  // Directional data of every constraint.
  double P = 0.0;
  for (int32_t i = 0; i < m_; ++i) {
    znlpqncrow(&s, i, a);
    const double cd = znlpguarddot(n_, a, dd);
    r_.conDir[i] = cd;
    const double c = r_.conVal[i];
    // An inequality at -0.5 with a directional change of 0.3 goes from violation 0.5 to 0.2, a
    // predicted reduction of 0.3.
    r_.predRed[i] = pen(i, me_, c) - pen(i, me_, c + cd);
    P += r_.penWeight[i] * r_.predRed[i];
  }
  // d'B d through v = L'd, and B d kept at the head of techWork.
  double* Bd = s.techWork;
  copy(Bd, dd, n_);
  znlphessop17(&s, HCASE_CHOL, n_, s.hessStore, Bd);
  // Must be taken between the two products, while Bd still holds L'd: its squared length is d'B d.
  const double dBd = znlpguarddot(n_, Bd, Bd);
  znlphessop18(&s, HCASE_CHOL, n_, s.hessStore, Bd);

  weights(gd_, dBd, P);
  if (s.printLevel > 10) znlpqncreport(&s, 0, iterBest_, fBest_, meritBest_);

  // weights() may have changed W_ without touching the record, and a failed search puts the
  // record's merit back to this value.
  r_.merit = W_;
  const double Wk = W_;
  double model = 0.0, ratio = -1.0;
  if (Outcome o = lineSearch(&model, &ratio); o.flow != ITERATE) return o;
  const double alpha = s.stepSize;

  if (znlpqncderiv(&s) != 0) return {EXIT_FAIL, -4};
  // The Lagrangian's gradient at the new point with the same multipliers.
  double* lg = s.nlcWork2;
  copy(lg, s.grad, n_);
  for (int32_t i = 0; i < m_; ++i) {
    if (r_.mult[i] == 0.0) continue;
    znlpqncrow(&s, i, a);
    // Keeping the multipliers of the old point means that y measures only the change of the
    // gradients, not that of the multipliers.
    for (int32_t j = 0; j < n_; ++j) lg[j] -= r_.mult[i] * a[j];
  }
  s.maxConViol = znlpqncviol(&s, r_.conVal);

  // The damped update of L from s and the change y of the Lagrangian's gradient.
  double* sv = s.pointWork3;
  double* y = s.pointWork4;
  for (int32_t j = 0; j < n_; ++j) {
    sv[j] = s.x[j] - sv[j];
    y[j] = lg[j] - y[j];
  }
  double sy = 0.0;
  for (int32_t j = 0; j < n_; ++j) sy += sv[j] * y[j];
  const double sBs = alpha * alpha * dBd;
  // Too little curvature along the step to update from; the old factor is kept.
  if (sBs < 1e-12) {
    s.stepMark = 2;
  } else {
    int32_t scale = s.itersSinceRestart == 0 ? 1 : 0;
    if (0.1 * sBs > sy) {
      // The blend lifts s'y to exactly a tenth of s'B s, which keeps the updated matrix positive
      // definite. With sBs = 1 and sy = -0.8, theta is 0.5 and the new product is -0.4 + 0.5 =
      // 0.1.
      const double theta = 0.9 * sBs / (sBs - sy);
      for (int32_t j = 0; j < n_; ++j) y[j] = theta * y[j] + (1.0 - theta) * alpha * Bd[j];
      s.stepMark = 3;
      scale = 0;
    }
    double* w = s.hessStore2;
    const int64_t n1 = n_ + 1;
    s.updateFn(&s, 3, scale, sv, y, s.hessStore, w, w + n1, w + 2 * n1);
  }

  // The watchdog.
  const double target = s.iteration > iterBest_ ? meritBest_ : Wk - 0.1 * (Wk - model);
  // Without a later best point the target is a tenth of the predicted decrease: from Wk = 10 and a
  // model of 8 it is 9.8. After a return to the best point the test stays strict for six
  // iterations.
  strict_ = W_ > target || s.iteration < lastRestart_ + 6.0 ? 1 : 0;
  if (s.variant == 1) strict_ = 0;
  s.itersSinceRestart += 1;
  s.iteration += 1.0;

  // The best point, or back to it.
  const double cm = s.maxConViol;
  // Halving the largest violation is enough to count as better, even if f and the merit have
  // grown.
  if ((f_ <= fBest_ && cm <= conMaxBest_) || cm < 0.5 * conMaxBest_ || W_ <= meritBest_) {
    takeBest();
    if (s.itersSinceRestart > 3) restoreState_ = 0;
  } else if (s.iteration >= iterBest_ + 6.0 || (s.iteration > iterBest_ + 2.0 && ratio > 0.0 && ratio < 0.1)) {
    iterBest_ = lastRestart_ = s.iteration;
    copy(s.x, r_.xBest, n_);
    copy(r_.conVal, r_.conBest, m_);
    // The derivatives at the best point were not kept, so they are formed again before the QP
    // needs them.
    if (znlpqnceval(&s) != 0) return {EXIT_FAIL, -3};
    W_ = meritBest_ = r_.merit;
    f_ = fBest_ = s.f;
    conMaxBest_ = s.maxConViol = znlpqncviol(&s, r_.conVal);
  }

  if (znlpqncqp(&s, 0) < 0) {
    // restart() works from x, so the best point has to be in place first.
    copy(s.x, r_.xBest, n_);
    return {RESTART, 0};
  }
  // Uses the new step and multipliers, and leaves gd_ and the Lagrangian's value and gradient for
  // the next iteration.
  znlpqnclagr(&s, &gd_);
  if (W_ > meritBest_) s.stepMark = 1;
  const int32_t rc = s.cbIter(&s, 1);
  if (rc == 100) return {RESTART, 0};
  if (rc != 0) return {EXIT_RETRY, rc};
  if (static_cast<double>(s.itersSinceRestart) >= s.techLimit) return {RESTART, 0};
  return {ITERATE, 0};
}

Outcome Qnnlc::exitFail(int32_t status) {
  NlpState& s = s_;
  if (W_ > meritBest_) {
    copy(s.x, r_.xBest, n_);
    if (znlpqnceval(&s) != 0) return {RETURN, -3};
    f_ = s.f;
    W_ = r_.merit;
  }
  znlpqnclagr(&s, &gd_);
  const int32_t rc = s.cbIter(&s, status);
  if (rc == 100) return {RESTART, 0};
  if (rc != 0) status = rc;
  s.stepMark = 0;
  return exitRetry(status);
}

Outcome Qnnlc::exitRetry(int32_t status) {
  NlpState& s = s_;
  // Only a failed search or QP at a clearly violated point qualifies. A status replaced by the
  // answer of cbIter normally goes straight to the report.
  if (restoreState_ == 0 && status == -5 && s.maxConViol > 0.0001 && s.tc20 > 0.0) {
    if (znlpqncrestore(&s) == 1) {
      restoreState_ = 1;
      return {RESTART, 0};
    }
  }
  return {EXIT_REPORT, status};
}

int32_t Qnnlc::exitReport(int32_t status) {
  if (s_.printLevel > 10) znlpqncreport(&s_, status, iterBest_, fBest_, meritBest_);
  return handOver(status);
}

// The result reports show the Lagrangian that the run formed at its last
// point; after a failed evaluation there is none.
int32_t Qnnlc::handOver(int32_t status) {
  s_.nlcMeasure = std::isfinite(s_.f) ? s_.lagVal : zmissdot();
  return status;
}

int32_t Qnnlc::run() {
  NlpState& s = s_;
  if (s.conForm == 2) znlpabort(HK_END_INTERNAL);
  if (!znlpqnnccarve(&s, &r_)) znlpabort(HK_END_INTERNAL);
  r_.state = &s;
  // The record and the saved state live inside this object, so techRec is valid only while the run
  // lasts.
  r_.stateSave = &save_;
  r_.hadBounds = s.hasBounds;
  r_.hadLinear = s.hasLinear;
  r_.hadNonlinear = s.hasNonlinear;
  s.techRec = &r_;
  n_ = s.n;
  m_ = s.nConstraints;
  me_ = s.nEquality;
  if (s.par2 <= 0.0 || s.par2 > 1.0) s.par2 = 1.0;
  s.dirReduced = s.techWork;
  s.iteration = 0.0;
  s.nFun = s.nGrad = 0;
  s.lsCount = 0;
  s.nRestart = 0;
  s.activeCount1 = s.activeCount2 = 0;
  s.nDepCon = s.nDepBc = 0;
  s.techStatus = 0;
  for (int32_t i = 0; i < m_; ++i) r_.mult[i] = 0.0;
  for (int32_t j = 0; j <= n_; ++j) r_.qpZ[j] = 0.0;
  restoreState_ = 0;
  reported_ = false;
  Outcome o{RESTART, 0};
  for (;;) {
    switch (o.flow) {
      case RESTART: o = restart(); break;
      case ITERATE: o = iterate(); break;
      case EXIT_FAIL: o = exitFail(o.code); break;
      case EXIT_RETRY: o = exitRetry(o.code); break;
      case EXIT_REPORT: return exitReport(o.code);
      case RETURN: return handOver(o.code);
    }
  }
}

}  // namespace

int32_t znlpqnnlc(NlpState* state) {
  Qnnlc t(*state);
  return t.run();
}
