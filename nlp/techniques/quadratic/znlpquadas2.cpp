#include <algorithm>
#include <cmath>
#include <cstring>

#include "nlp/constraints/rangespace/rangerows.h"
#include "nlp/constraints/rangespace/rangespace.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/hessian/nlphessian.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/techniques/quadratic/znlpquadas.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kBig = 1.7976931348623157e308;

inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

// out = H v with the stored matrix (full n-vectors).
void hessTimes(const NlpState& s, const double* v, double* out) {
  const int32_t n = s.n;
  const double* h = s.hessStore;
  if (s.hessKind == HESS_DIAG) {
    for (int32_t i = 0; i < n; ++i) out[i] = h[i] * v[i];
    return;
  }
  if (s.hessKind == HESS_SPARSE) {
    znlpspsymv(nullptr, n, s.hessIdx, h, v, out);
    return;
  }
  znlppackprod(n, nullptr, h, v, out);
}

// The stored matrix already has the sign of the minimized objective; the
// linear vector and the constant take it here.
double linSign(const NlpState& s) { return s.maximize != 0 ? -1.0 : 1.0; }

// The quadratic's value at x, recomputed from its pieces; hx is work of n.
double quadValue(const NlpState& s, double* hx) {
  const int32_t n = s.n;
  hessTimes(s, s.x, hx);
  double lin = s.quaConstant, quad = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (s.quaLinear != 0) lin += s.nlcWork1[i] * s.x[i];
    quad += s.x[i] * hx[i];
  }
  return linSign(s) * lin + 0.5 * quad;
}

// The gradient at x, recomputed from the quadratic.
void quadGrad(NlpState& s) {
  hessTimes(s, s.x, s.grad);
  if (s.quaLinear == 0) return;
  const double sign = linSign(s);
  for (int32_t i = 0; i < s.n; ++i) s.grad[i] += sign * s.nlcWork1[i];
}

enum Flow {
  PASS,    // a new pass
  ITER,    // the next iteration
  RETURN,  // the result as it stands
};

struct Outcome {
  Flow flow;
  int32_t code;
};

class Quadas2 {
 public:
  explicit Quadas2(NlpState& s) : s_(s) {}
  int32_t run();
  // The result of the last factorization of the stored Hessian.
  int32_t factorRc = 0;

 private:
  Outcome pass();
  Outcome iterate();
  Outcome update(double alpha, int32_t block);
  Outcome multiplierTest(double alpha);
  Outcome endIteration(int32_t code);
  void prepare();
  bool solveDirection(double* w, int32_t m);
  bool singular() const;
  Outcome noDirection();
  bool stepBound(double* alpha, int32_t* block);
  void measure();
  bool constrained() const { return s_.hasBounds != 0 || s_.hasLinear != 0; }
  bool noneFree() const { return s_.n == s_.activeCount1 + s_.activeCount2; }
  double* d() const { return s_.freeWork; }
  double* y() const { return s_.freeWork + 2 * static_cast<int64_t>(s_.n); }

  NlpState& s_;
  double* fact_ = nullptr;
  bool resident_ = false;
  bool started_ = false;
  bool idle_ = false;  // the last report was of a point without a step
};

int32_t refactor(NlpState* s) {
  const int32_t rc = znlpquahessp(s);
  if (auto* t = static_cast<Quadas2*>(s->techRec)) t->factorRc = rc;
  return 0;
}

// The factor of the free variables' Hessian, the transformed gradient d and
// the pending step y: with constraints the active set is rebuilt (and
// wrong-sign constraints leave); without any, every variable is free.
void Quadas2::prepare() {
  NlpState& s = s_;
  factorRc = 0;
  if (constrained()) {
    znlphessprep(&s, 1, 1, fact_);
    return;
  }
  const int32_t n = s.n;
  s.activeCount1 = s.activeCount2 = 0;
  s.rangeFactor = fact_;
  std::memcpy(s.gradStart, s.grad, 8 * static_cast<size_t>(n));
  znlphessorder(&s, 1);
  double* dv = d();
  double* yv = y();
  for (int32_t i = 0; i < n; ++i) dv[i] = s.grad[s.activeIdx[i]];
  rangeTransform(&s, fact_, dv, n);
  for (int32_t i = 0; i < n; ++i) yv[i] = -dv[i];
}

Outcome Quadas2::pass() {
  NlpState& s = s_;
  s.itersSinceRestart = 0;
  s.actChange = 0;
  s.techStatus = 0;
  if (s.iteration != 0.0) s.nRestart += 1;
  idle_ = false;
  bool eval = true;
  if (constrained() && znlpconviol(&s, 0, 0, s.wantHessian != 0 ? s.relaxCount + 1 : 0) != 0) {
    if (znlpsecorder(&s) < 0) return {RETURN, -6};
    if (!resident_) znlphessload(&s);
  } else if (!resident_ && s.wantHessian == 0) {
    znlphessload(&s);
  } else if (s.wantHessian >= 2) {
    eval = false;
  }
  if (eval) {
    s.evalKind = 1;
    if (s.cbFun(&s) != 0 || s.lastStatus != 0.0) return {RETURN, -1};
    s.evalKind = 2;
    if (s.cbGrd(&s) != 0 || s.lastStatus != 0.0) return {RETURN, -2};
  }
  // The factor is made whether or not the values were taken afresh: the
  // pass cannot go on without it.
  prepare();
  if (noneFree()) znlphessredo(&s, 0.0, fact_);
  if (s.lsqFlag != 0 && !std::isfinite(s.fDecrease)) s.fDecrease = std::fabs(s.f) / 20.0;
  // Nothing to iterate on: no start report (the monitor would judge the
  // start point's criteria before the driver reports the held set).
  if (noneFree()) return {RETURN, 10};
  if (singular()) return noDirection();
  measure();
  if (s.printLevel != 0 && !started_) {
    started_ = true;
    const int32_t rc = s.cbIter(&s, 10);
    if (rc != 0) return {RETURN, rc};
  }
  return {ITER, 0};
}

// True when a pivot of the free block of the factor vanished: the stored
// Hessian is singular (or indefinite) on the free variables, as a free
// variable without curvature leaves it.
bool Quadas2::singular() const {
  const NlpState& s = s_;
  const int32_t m = s.n - s.activeCount2;
  if (s.hessKind == HESS_SPARSE) return factorRc < 0;
  for (int32_t i = 0; i < m; ++i) {
    const double piv = s.hessKind == HESS_DIAG ? fact_[i] : fact_[tri(i) + i];
    if (std::fabs(piv) <= kTiny) return true;
  }
  return false;
}

// The end of a run without a usable direction: -5 through the report.
Outcome Quadas2::noDirection() {
  const int32_t rc = s_.cbIter(&s_, -5);
  return {RETURN, rc != 0 ? rc : -5};
}

// w (the pending step B, m free positions) <- the direction L'^-1 B. False
// when a pivot of the free block vanished: the stored Hessian is singular
// on the free variables.
bool Quadas2::solveDirection(double* w, int32_t m) {
  NlpState& s = s_;
  if (s.hessKind == HESS_SPARSE) {
    if (factorRc < 0) return false;
    const int32_t masked = s.hasBounds != 0 ? 1 : 0;
    znlpsptrisolve(masked, s.n, masked != 0 ? s.spPerm : nullptr, s.spFacStart, fact_, w);
    return true;
  }
  bool ok = true;
  if (s.hessKind == HESS_DIAG) {
    for (int32_t i = 0; i < m; ++i) {
      if (std::fabs(fact_[i]) <= kTiny) {
        w[i] = 0.0;
        ok = false;
      } else {
        w[i] /= fact_[i];
      }
    }
    return ok;
  }
  for (int32_t i = m - 1; i >= 0; --i) {
    double sum = w[i];
    for (int32_t l = i + 1; l < m; ++l) sum -= fact_[tri(l) + i] * w[l];
    const double piv = fact_[tri(i) + i];
    if (std::fabs(piv) <= kTiny) {
      w[i] = 0.0;
      ok = false;
    } else {
      w[i] = sum / piv;
    }
  }
  return ok;
}

// The largest step along the direction from the start of the iteration
// that keeps the bounds and the linear inequality rows: alpha (at most 1)
// and the blocking constraint (j lower bound, n + j upper bound of
// variable j, 2n + r row r, -1 none). False on a violated constraint or a
// direction that moves an active one.
bool Quadas2::stepBound(double* alpha, int32_t* block) {
  NlpState& s = s_;
  const int32_t n = s.n, m = n - s.activeCount2;
  const double* xp = s.pointWork3;
  const double* dir = s.direction;
  const double tol = znlpfeastol(&s, s.relaxCount);
  double dmax = 0.0;
  for (int32_t i = 0; i < n; ++i) dmax = std::max(dmax, std::fabs(dir[i]));
  const double dtol = std::max(1e-8 * dmax, tol);
  double a = *alpha;
  int32_t b = *block;
  const bool parked = s.nDepCon != 0 || s.nDepBc != 0;
  if (s.hasBounds != 0) {
    for (int32_t k = 0; k < m; ++k) {
      const int32_t j = s.activeIdx[k];
      const double dj = dir[j];
      if (!(std::fabs(dj) > dtol)) continue;
      const double l = s.lowerBound[j], u = s.upperBound[j];
      if (l > -kBig && dj < -dtol) {
        const double gap = xp[j] - l, btol = tol * (std::fabs(l) + 1.0);
        if (std::fabs(gap) <= btol) {
          *alpha = 0.0;
          *block = j;
          return true;
        }
        if (gap < -btol) return false;
        if (-gap / dj < a) a = -gap / dj, b = j;
      }
      if (u < kBig && dj > 0.0) {
        const double gap = u - xp[j], btol = tol * (std::fabs(u) + 1.0);
        if (std::fabs(gap) <= btol) {
          *alpha = 0.0;
          *block = n + j;
          return true;
        }
        if (gap < -btol) return false;
        if (gap / dj < a) a = gap / dj, b = n + j;
      }
    }
    if (!parked) {
      for (int32_t i = 0; i < n; ++i) {
        if (s.boundStatus[i] != 0 && std::fabs(dir[i]) > dtol) return false;
      }
    }
  }
  if (s.hasLinear != 0) {
    double* row = s.conWork4;
    for (int32_t r = s.nLinearEq; r < s.nLinear; ++r) {
      s.cbConRow(&s, r, row);
      double ad = 0.0, ax = 0.0;
      for (int32_t l = 0; l < n; ++l) {
        ad += row[l] * dir[l];
        ax += row[l] * xp[l];
      }
      if (ad >= -dtol) continue;
      if (!parked) {
        for (int32_t i = 0; i < s.activeCount1; ++i) {
          if (s.conIdx[i] == r) return false;
        }
      }
      const double rhs = s.linRhs[r];
      const double res = ax - rhs, rtol = std::max(tol, tol * (1.0 + std::fabs(rhs)));
      if (std::fabs(res) <= rtol) {
        a = 0.0;
        b = 2 * n + r;
      } else if (res < -rtol) {
        return false;
      } else if (-res / ad < a) {
        a = -res / ad;
        b = 2 * n + r;
      }
    }
  }
  *alpha = a;
  *block = b;
  return true;
}

// The gradient measure that the iteration monitor reads: the largest
// magnitude of g_F - A_F' lambda, which is -L B over the free positions
// (with constraints), or of the gradient (without).
void Quadas2::measure() {
  NlpState& s = s_;
  const int32_t n = s.n;
  double big = 0.0;
  if (!constrained()) {
    for (int32_t i = 0; i < n; ++i) big = std::max(big, std::fabs(s.grad[i]));
    s.maxProjGrad = big;
    return;
  }
  const int32_t m = n - s.activeCount2;
  double* t = s.techWork;
  std::memcpy(t, y(), 8 * static_cast<size_t>(std::max(m, 0)));
  if (s.hessKind == HESS_SPARSE) {
    const int32_t masked = s.hasBounds != 0 ? 1 : 0;
    if (m > 0) znlpsplmulmask(masked, n, masked != 0 ? s.spPerm : nullptr, s.spFacStart, fact_, t);
  } else if (s.hessKind == HESS_DIAG) {
    for (int32_t i = 0; i < m; ++i) t[i] *= fact_[i];
  } else {
    for (int32_t i = m - 1; i >= 0; --i) {
      const double* row = fact_ + tri(i);
      double sum = 0.0;
      for (int32_t l = 0; l <= i; ++l) sum += row[l] * t[l];
      t[i] = sum;
    }
  }
  for (int32_t i = 0; i < m; ++i) big = std::max(big, std::fabs(t[i]));
  s.maxProjGrad = big;
}

Outcome Quadas2::iterate() {
  NlpState& s = s_;
  const int32_t n = s.n, m = n - s.activeCount2;
  s.stepSize = 0.0;
  s.fPrev = s.f;
  std::memcpy(s.pointWork3, s.x, 8 * static_cast<size_t>(n));
  std::memcpy(s.gradStart, s.grad, 8 * static_cast<size_t>(n));

  // The direction L'^-1 B over the free variables.
  double* w = s.techWork;
  std::memcpy(w, y(), 8 * static_cast<size_t>(std::max(m, 0)));
  if (!solveDirection(w, m)) return noDirection();
  for (int32_t i = 0; i < n; ++i) s.direction[i] = 0.0;
  double xmax = 0.0, sum = 0.0, wmax = 0.0;
  for (int32_t i = 0; i < m; ++i) s.direction[s.activeIdx[i]] = w[i];
  for (int32_t i = 0; i < n; ++i) xmax = std::max(xmax, std::fabs(s.x[i]));
  for (int32_t i = 0; i < m; ++i) {
    sum += w[i] * s.grad[s.activeIdx[i]];
    wmax = std::max(wmax, std::fabs(w[i]));
  }
  s.slope = -0.5 * sum;
  double dnorm = 0.0;
  if (wmax > 0.0) {
    double q = 0.0;
    for (int32_t i = 0; i < m; ++i) q += (w[i] / wmax) * (w[i] / wmax);
    dnorm = wmax * std::sqrt(q);
  }

  // A step, or none when the direction is negligible.
  const int32_t added = s.techStatus;
  s.techStatus = 0;
  s.actChange = 0;
  if (added == 0) {
    if (dnorm <= s.absXConv) {
      // A second report of the same point changes nothing (an iteration
      // module that answers 0 would keep the run here for ever).
      if (idle_) return noDirection();
      idle_ = true;
      return endIteration(1);
    }
  } else if (dnorm <= 1e-8 * std::max(1.0, xmax)) {
    return multiplierTest(0.0);
  }
  s.stepSize = s.maxStep = 1.0;
  double alpha = 1.0;
  int32_t block = -1;
  if (constrained() && !stepBound(&alpha, &block)) {
    s.stepSize = 0.0;
    if (s.itersSinceRestart == 0) return {RETURN, -5};
    return {PASS, 0};
  }
  s.stepSize = alpha;
  idle_ = false;

  // The step, with f and g updated from the quadratic's model.
  for (int32_t i = 0; i < n; ++i) s.x[i] = s.pointWork3[i] + alpha * s.direction[i];
  s.itersSinceRestart += 1;
  s.nFun += 1;
  s.nGrad += 1;
  s.lastStatus = 0.0;
  s.iteration += 1.0;
  double gd = 0.0, bb = 0.0;
  for (int32_t i = 0; i < n; ++i) gd += s.gradStart[i] * s.direction[i];
  for (int32_t i = 0; i < m; ++i) bb += y()[i] * y()[i];
  znlpquadas2grad(&s, alpha);
  s.f = s.f + alpha * gd + 0.5 * alpha * alpha * bb;
  double decrease = s.fPrev - s.f;
  const double allowed = -1e-6 * std::max(1.0, std::fabs(s.fPrev));
  if (decrease < allowed) {
    // The model rose: the values from the quadratic itself.
    s.f = quadValue(s, s.pointWork1);
    s.nFun += 1;
    decrease = s.fPrev - s.f;
    if (decrease < allowed) {
      std::memcpy(s.x, s.pointWork3, 8 * static_cast<size_t>(n));
      std::memcpy(s.grad, s.gradStart, 8 * static_cast<size_t>(n));
      s.f = s.fPrev;
      if (s.itersSinceRestart == 1) return {RETURN, -1};
      return {PASS, 0};
    }
    quadGrad(s);
    s.nGrad += 1;
  }
  s.fDecrease = decrease;
  return update(alpha, block);
}

// The active set after a step of length alpha: the constraints reached
// enter; when none did, the multiplier test, then the step is taken off B.
Outcome Quadas2::update(double alpha, int32_t block) {
  NlpState& s = s_;
  if (!constrained()) return endIteration(1);
  if (block >= 0) {
    znlphessupd(&s, alpha, fact_);
    if (s.techStatus > 0) {
      // At a vertex the multipliers are tested before the report: the
      // monitor ends a run whose every parameter is held.
      if (noneFree()) s.actChange = znlphessredo(&s, 0.0, fact_);
      return endIteration(1);
    }
  }
  return multiplierTest(alpha);
}

Outcome Quadas2::multiplierTest(double alpha) {
  NlpState& s = s_;
  s.actChange = znlphessredo(&s, alpha, fact_);
  if (s.actChange != 0) return endIteration(s.actChange < 0 ? -6 : 1);
  const int32_t m = s.n - s.activeCount2;
  double* dv = d();
  double* yv = y();
  if (alpha == 1.0) {
    for (int32_t i = 0; i < m; ++i) {
      dv[i] += yv[i];
      yv[i] = 0.0;
    }
  } else if (alpha > 0.0) {
    for (int32_t i = 0; i < m; ++i) {
      dv[i] += alpha * yv[i];
      yv[i] *= 1.0 - alpha;
    }
  }
  return endIteration(1);
}

Outcome Quadas2::endIteration(int32_t code) {
  NlpState& s = s_;
  measure();
  const int32_t rc = s.cbIter(&s, code);
  if (rc == 0) return {ITER, 0};
  return {RETURN, rc};
}

int32_t Quadas2::run() {
  NlpState& s = s_;
  fact_ = s.hessFactor;
  resident_ = s.hessFile == nullptr;
  s.gradStart = s.pointWork4;
  s.direction = s.pointWork5;
  s.iteration = 0.0;
  s.nRestart = 0;
  s.nFun = 0;
  s.nGrad = 0;
  std::memcpy(s.pointWork3, s.x, 8 * static_cast<size_t>(s.n));
  started_ = false;
  NlpFn saveHessVec = s.cbHessVec;
  void* saveRec = s.techRec;
  s.cbHessVec = &refactor;
  s.techRec = this;
  Outcome o{PASS, 0};
  while (o.flow != RETURN) o = o.flow == PASS ? pass() : iterate();
  // The stored Hessian as the call's later steps expect it.
  if (!resident_ && s.wantHessian == 0) znlphessload(&s);
  s.cbHessVec = saveHessVec;
  s.techRec = saveRec;
  return o.code;
}

}  // namespace

void znlpquadas2grad(NlpState* state, double alpha) {
  NlpState& s = *state;
  double* hd = s.pointWork1;
  hessTimes(s, s.direction, hd);
  for (int32_t i = 0; i < s.n; ++i) s.grad[i] = s.gradStart[i] + alpha * hd[i];
}

int32_t znlpquadas2(NlpState* state) {
  Quadas2 t(*state);
  return t.run();
}
