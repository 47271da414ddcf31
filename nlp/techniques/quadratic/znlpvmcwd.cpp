// The VMCWD iteration: per iteration a relaxed QP for the step and all
// multipliers, the convergence tests, exact-penalty weights raised when
// the predicted reduction of the violations is too small, a search along
// the step on a model of the merit function, strict or relaxed as the
// watchdog allows, and an update of the Cholesky factor of the
// Lagrangian's Hessian approximation. The best point (lowest merit) is
// kept; a run that does not improve on it within two iterations goes back
// to it, and every end returns there when the last point is worse.
//
// Work areas: hessStore the factor L (packed rows), pointWork3 the start
// of the search and then the step s, pointWork4 the change y of the
// Lagrangian's gradient, pointWork1 work, pointWork5 a constraint row.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/znlphin.h"
#include "nlp/techniques/quadratic/znlpvmcwd.h"

namespace {

constexpr double kTiny = 1.491668147e-153;
constexpr double kWeightStart = 1e-20;
// S at or below this leaves the weights; rho = T/S only while |S| is above
// the second.
constexpr double kNoShare = 2.2250738585072014e-305;
constexpr double kShareMin = 2.2250738585072014e-304;
constexpr double kRelPrec = 1.1102230246251565e-16;
constexpr int32_t kMaxTrials = 6;

// a b, or 0 when the product would underflow.
double safeTerm(double a, double b) {
  const double big = std::max(std::fabs(a), std::fabs(b));
  if (big < kTiny) return 0.0;
  if (big <= 1.0 && std::fabs(a / kTiny * b) < kTiny) return 0.0;
  return a * b;
}

void copy(double* to, const double* from, int64_t n) {
  if (n > 0 && to != from) std::memmove(to, from, sizeof(double) * static_cast<size_t>(n));
}

class Vmcwd {
 public:
  explicit Vmcwd(NlpState& s) : s_(s) {}
  int32_t run();

 private:
  double pen(int32_t i, double c) const { return i < me_ ? std::fabs(c) : std::max(0.0, -c); }
  double merit(double fv, const double* c) const {
    double w = fv;
    for (int32_t i = 0; i < m_; ++i) w += r_.penWeight[i] * pen(i, c[i]);
    return w;
  }
  // g - sum lambda_i a_i at x into out, the rows with lambda_i = 0 skipped.
  void lagrangianGradient(double* out);
  double maxAbs(const double* v) const {
    double big = 0.0;
    for (int32_t j = 0; j < n_; ++j) big = std::max(big, std::fabs(v[j]));
    return big;
  }
  void makeBest() {
    copy(r_.xBest, s_.x, n_);
    copy(r_.conBest, r_.conVal, m_);
    fBest_ = f_;
    meritBest_ = W_;
    iterBest_ = s_.iteration;
  }
  void trace();
  int32_t finish(int32_t status);

  NlpState& s_;
  VmcwdRecord r_{};
  int32_t n_ = 0, m_ = 0, me_ = 0;
  double f_ = 0.0, W_ = 0.0;
  double fBest_ = 0.0, meritBest_ = HUGE_VAL, iterBest_ = 0.0;
  double lastRestart_ = -10.0, meritTarget_ = 0.0;
  int32_t strictSearch_ = 1, pendingStatus_ = 0;
  bool evaluated_ = false;  // f_ holds f at x
};

void Vmcwd::lagrangianGradient(double* out) {
  copy(out, s_.grad, n_);
  double* a = s_.pointWork5;
  for (int32_t i = 0; i < m_; ++i) {
    const double lam = r_.mult[i];
    if (lam == 0.0) continue;
    znlpvmcrow(&s_, i, a);
    for (int32_t j = 0; j < n_; ++j) out[j] -= lam * a[j];
  }
}

void Vmcwd::trace() {
  hkPrintf("%n%n ************************************************%n");
  hkPrintf(" Iterations= %g, Calls of CALCFG= %li", s_.iteration, static_cast<long>(s_.nFun));
  hkPrintf("%n The current values of f,x, and c are as follows.");
  hkPrintf("%n f= %20.10f, wval= %16.6e, wopt= %16.6e", f_, W_, meritBest_);
  znlpvmcprtvec(" X", 0, n_, s_.x);
  znlpvmcprtvec(" C", 0, m_, r_.conVal);
  if (s_.iteration == iterBest_) {
    hkPrintf("%n These values are also the optimal ones.");
  } else {
    hkPrintf(" and the optimal values are the following ones:");
    hkPrintf("%n f= %20.10f", fBest_);
    znlpvmcprtvec(" X", 0, n_, r_.xBest);
    znlpvmcprtvec(" C", 0, m_, r_.conBest);
  }
  hkPrintf("%n%n ************************************************%n");
}

int32_t Vmcwd::finish(int32_t status) {
  NlpState& s = s_;
  // f at the point returned: the QP subproblem leaves its own objective in
  // the state's f, so the value of the last evaluation is kept in f_.
  double f = evaluated_ ? f_ : s.f;
  if (W_ > meritBest_) {
    // Back to the best point, evaluated there in the usual order; a failure
    // stops the evaluation and leaves the status.
    copy(s.x, r_.xBest, n_);
    s.evalKind = 1;
    if (s.cbFun(&s) == 0 && s.lastStatus == 0.0 && znlpvmccon(&s) == 0) znlpvmcderiv(&s);
    f = s.f;
  }
  if (s.printLevel > 0.0) {
    hkPrintf(" VMCWD Return values of f, x, and c:");
    hkPrintf(" Iterations= %g, Calls of CALCFG= %4li", s.iteration, static_cast<long>(s.nFun));
    hkPrintf("%n f= %20.10f", f);
    znlpvmcprtvec(" X", 0, n_, s.x);
    znlpvmcprtvec(" C", 0, m_, r_.conVal);
  }
  return status;
}

int32_t Vmcwd::run() {
  NlpState& s = s_;
  if (s.conForm == 2) znlpabort(HK_END_INTERNAL);
  n_ = s.n;
  m_ = s.nConstraints;
  me_ = s.nEquality;
  znlpvmcwdcarve(&s, &r_);
  r_.hadLinear = s.hasLinear;
  s.hasLinear = 1;
  if (!(s.par2 > 0.0 && s.par2 <= 1.0)) s.par2 = 1.0;
  s.par10 = 1.0;
  s.stepSize = s.par2;
  s.dirReduced = s.techWork;
  s.iteration = 0.0;
  s.nFun = s.nGrad = 0;
  s.lsCount = 0;
  s.nRestart = 0;
  s.activeCount1 = s.activeCount2 = 0;
  s.nDepCon = s.nDepBc = 0;
  s.techStatus = 0;
  std::fill(r_.penWeight, r_.penWeight + m_, kWeightStart);
  std::fill(r_.mult, r_.mult + m_, 0.0);
  std::fill(r_.conVal, r_.conVal + m_, 0.0);

  switch (znlpvmceval(&s)) {
    case 0: break;
    case -1: return finish(-1);
    default: return finish(-2);
  }
  f_ = s.f;
  evaluated_ = true;
  W_ = merit(f_, r_.conVal);
  s.par10 = 1.0;
  ZNLPHIN(&s, 1, s.wantHessian, 0, 2, s.hessStore);
  s.stepSize = s.par2;
  strictSearch_ = 1;
  lastRestart_ = -10.0;
  meritTarget_ = 0.0;
  pendingStatus_ = 0;

  const double* d = r_.qpZ;
  double* xPrev = s.pointWork3;
  double* gPrev = s.pointWork4;
  double* work = s.pointWork1;
  double* gradK = r_.lagGrad;
  double* gradNew = r_.lagGrad + n_;
  bool entryA = true;
  for (;;) {
    if (entryA) makeBest();
    entryA = false;

    // The QP: the step d and the multipliers.
    const int32_t qp = NLPQAS(&s, s.iteration == 0.0 ? 1 : 0);
    if (qp < 0) {
      hkLogf(" ***ERROR: NLPQAS not successful: rc= %i.", qp);
      return finish(-5);
    }

    // GCONV.
    double dg = 0.0;
    for (int32_t j = 0; j < n_; ++j) dg += d[j] * s.grad[j];
    double lc = 0.0;
    for (int32_t i = 0; i < m_; ++i) lc += std::fabs(r_.mult[i] * r_.conVal[i]);
    if ((std::fabs(dg) + lc) / std::max(1.0, std::fabs(W_)) <= s.gConv) {
      pendingStatus_ = 6;
      if (meritBest_ >= W_) return finish(6);
    }

    // The constraints along d and the predicted reductions of the violations.
    double P = 0.0;
    double* a = s.pointWork5;
    for (int32_t i = 0; i < m_; ++i) {
      znlpvmcrow(&s, i, a);
      double ad = 0.0;
      for (int32_t j = 0; j < n_; ++j) ad += safeTerm(a[j], d[j]);
      r_.conDir[i] = ad;
      const double c = r_.conVal[i];
      r_.predRed[i] = pen(i, c) - pen(i, c + ad);
      P += r_.penWeight[i] * r_.predRed[i];
    }

    // The penalty weights, raised when the violations are not predicted to
    // fall enough.
    if (P < 1.5 * std::fabs(dg)) {
      copy(work, d, n_);
      znlphessop17(&s, HCASE_CHOL, n_, s.hessStore, work);
      double vv = 0.0;
      for (int32_t j = 0; j < n_; ++j) vv += safeTerm(work[j], work[j]);
      const double q = dg + 0.5 * vv;
      if (q > 0.0) {
        znlpvmcweights(m_, std::fabs(dg), r_.mult, r_.predRed, r_.penWeight);
        meritBest_ = merit(fBest_, r_.conBest);
        W_ = merit(f_, r_.conVal);
        if (s.iteration > iterBest_) {
          meritTarget_ = meritBest_;
          if (meritBest_ >= W_) {
            if (pendingStatus_ > 0) return finish(pendingStatus_);
            makeBest();
          }
        }
      }
    }

    if (s.printLevel != 0.0) trace();

    // The start of the search.
    copy(r_.conStart, r_.conVal, m_);
    copy(xPrev, s.x, n_);
    const double Wk = W_, fk = f_;
    double Lk = f_;
    for (int32_t i = 0; i < m_; ++i) Lk -= r_.mult[i] * r_.conVal[i];
    lagrangianGradient(gradK);
    s.maxProjGrad = maxAbs(gradK);
    if (s.absGConv >= s.maxProjGrad) {
      pendingStatus_ = 3;
      if (meritBest_ >= W_) return finish(3);
    }

    // The search on the model of the merit function.
    double alpha = 1.0, model = 0.0;
    for (int32_t trial = 1;; ++trial) {
      for (int32_t j = 0; j < n_; ++j) s.x[j] = xPrev[j] + alpha * d[j];
      if (znlpvmcvalues(&s) != 0) {
        // A point where the evaluation failed is never returned: the exit
        // goes back to the best point.
        W_ = HUGE_VAL;
        return finish(-3);
      }
      f_ = s.f;
      W_ = merit(f_, r_.conVal);
      model = fk + alpha * dg;
      for (int32_t i = 0; i < m_; ++i) model += r_.penWeight[i] * pen(i, r_.conStart[i] + alpha * r_.conDir[i]);
      // The model must predict a decrease of the merit, whatever its sign.
      if (znlpvmcuphill(model, Wk)) {
        hkLogf(" ***ERROR: Uphill search direction.");
        return finish(-5);
      }
      const double ratio = (Wk - W_) / (Wk - model);
      if (ratio >= 0.1) break;
      if (strictSearch_ == 0) {
        double L = f_;
        for (int32_t i = 0; i < m_; ++i) L -= r_.mult[i] * r_.conVal[i];
        if (W_ <= Wk || L <= Lk) break;
      }
      alpha *= std::max(0.1, 0.5 / (1.0 - ratio));
      if (trial == kMaxTrials) {
        hkLogf(" ***ERROR: Too many function calls in line search.");
        return finish(-5);
      }
    }

    // The accepted point: derivatives, limits, the update of L.
    switch (znlpvmcderiv(&s)) {
      case 0: break;
      case -1: return finish(-3);
      default: return finish(-4);
    }
    if (static_cast<double>(s.nFun) > s.maxFunc) {
      hkLogf(" ***ERROR: Too many calls of CALCFG: %li", static_cast<long>(s.nFun));
      return finish(-8);
    }
    lagrangianGradient(gradNew);
    s.maxProjGrad = maxAbs(gradNew);
    if (s.absGConv >= s.maxProjGrad) {
      pendingStatus_ = 3;
      if (meritBest_ >= W_) return finish(3);
    }
    for (int32_t j = 0; j < n_; ++j) {
      xPrev[j] = s.x[j] - xPrev[j];
      gPrev[j] = gradNew[j] - gradK[j];
    }
    s.updateFn(&s, 3, 0, xPrev, gPrev, s.hessStore, gradK, gradNew, work);
    if (iterBest_ == s.iteration) meritTarget_ = Wk - 0.1 * (Wk - model);
    strictSearch_ = s.iteration < lastRestart_ + 10.0 || !(W_ <= meritTarget_) ? 1 : 0;
    s.iteration += 1.0;
    if (s.iteration > s.maxIter) {
      hkLogf(" ***ERROR: Too many iterations: %g", s.iteration);
      return finish(-8);
    }

    // The watchdog.
    if (meritBest_ >= W_) {
      entryA = true;
    } else if (s.iteration > iterBest_ + 2.0) {
      W_ = meritBest_;
      iterBest_ = s.iteration;
      lastRestart_ = s.iteration;
      copy(s.x, r_.xBest, n_);
      const int32_t rc = znlpvmceval(&s);
      f_ = s.f;
      switch (rc) {
        case 0: break;
        case -1: return finish(-3);
        default: return finish(-4);
      }
    }
  }
}

}  // namespace

bool znlpvmcuphill(double model, double Wk) { return model >= Wk - kRelPrec * std::fabs(Wk); }

int32_t znlpvmcweights(int32_t m, double absDg, const double* mult, double* predRed, double* w) {
  double T = 2.0 * absDg;
  double S = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    if (mult[i] == 0.0) {
      T -= w[i] * predRed[i];
      predRed[i] = 0.0;
    } else {
      S += std::fabs(mult[i] * predRed[i]);
    }
  }
  // With no share left to spread (S zero or underflowed) the weights stay:
  // T/S would be infinite or not a number.
  if (!(S > kNoShare)) return -1;
  double rho = T / S;
  for (;;) {
    bool removed = false;
    for (int32_t i = 0; i < m; ++i) {
      if (predRed[i] != 0.0 && w[i] > rho * std::fabs(mult[i])) {
        T -= predRed[i] * w[i];
        S -= std::fabs(mult[i] * predRed[i]);
        predRed[i] = 0.0;
        removed = true;
      }
    }
    // S near 0 after removals (cancellation) keeps the last rho.
    if (!removed || !(std::fabs(S) > kShareMin)) break;
    rho = T / S;
  }
  int32_t raised = 0;
  for (int32_t i = 0; i < m; ++i) {
    if (predRed[i] > 0.0) {
      w[i] = rho * std::fabs(mult[i]);
      ++raised;
    }
  }
  return raised;
}

int32_t znlpvmcwd(NlpState* state) {
  Vmcwd t(*state);
  return t.run();
}
