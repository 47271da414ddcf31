// The ridged Newton-Raphson technique: the start step with its tridiagonal
// reduction, the ridge trials of an iteration, the raise of the ridge with
// its overflow rules, acceptance with the ridge update, and termination.
#include "nlp/calls/nlpabort.h"
#include "nlp/techniques/newton/znlpnrridg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/zpackupd.h"
#include "nlp/hessian/zsmallkern.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zsymfact.h"

namespace {

constexpr double kRidgeMax = 1.7976931348623157e298;
constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny306 = 2.2250738585072014e-306;
constexpr double kEps16 = 1.110223024625157e-16;
constexpr double kEps14 = 1.110223024625157e-14;
constexpr double kCutRestart = 1.491668147e-154;

inline int64_t dg(int64_t i) { return i * (i + 1) / 2 + i; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0 && to != from) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

bool failed(NlpState& s, NlpFn fn) { return fn(&s) != 0 || s.lastStatus != 0.0; }

// The unset upper end of the ridge bracket: a missing value, recognized by
// its exponent bits.
double unset() {
  constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;
  double v;
  std::memcpy(&v, &kMissingBits, 8);
  return v;
}
bool isUnset(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return ((b >> 52) & 0x7ff) == 0x7ff;
}

// The diagonal case: diagonal Hessian storage without linear constraints.
bool diagonalCase(const NlpState& s) { return s.hessKind == HESS_DIAG && s.hasLinear == 0; }

// Where the reflections of Q live: the reduced Hessian with linear
// constraints; otherwise a copy of it that a failing Hessian evaluation
// at an accepted point cannot overwrite.
double* reflections(const NlpState& s) {
  if (s.hasLinear != 0) return s.hessStore3;
  return s.hessStore2 != nullptr ? s.hessStore2 : s.hessStore;
}

enum Flow { FLOW_NEXT, FLOW_RESTART, FLOW_END, FLOW_RETURN };

struct Outcome {
  Flow flow;
  int32_t code;
};

// The variants of a raise of the ridge; they differ in the factor and in
// what an overflow of the ridge leads to.
enum Raise { RAISE_FACTOR, RAISE_CUT, RAISE_EVAL, RAISE_INCREASE, RAISE_DERIV, RAISE_START };

class Nrridg {
 public:
  explicit Nrridg(NlpState& s) : s_(s) {}
  int32_t run();

 private:
  Outcome restart();
  Outcome iterate();
  Outcome terminate(int32_t code);
  // Raises the ridge: true to retry the trial, false with out set.
  bool raise(Raise v, Outcome* out);
  void restore() {
    s_.f = s_.fPrev;
    copy(s_.x, s_.pointWork3, s_.n);
  }
  int32_t freeCount() const { return s_.n - s_.activeCount1 - s_.activeCount2; }

  NlpState& s_;
  double ridge0_ = 0.03125;
  double ridgeLow_ = 0.0;
  double ridgeHigh_ = 0.0;
  int32_t useHessian_ = 1;
  bool reported_ = false;
  int32_t m_ = 0;
};

bool Nrridg::raise(Raise v, Outcome* out) {
  NlpState& s = s_;
  ridgeLow_ = s.ridge;
  if (s.ridge == 0.0) {
    double small = std::fabs(s.techWork[0]);
    for (int32_t i = 1; i < m_; ++i) small = std::min(small, std::fabs(s.techWork[i]));
    s.ridge = std::max(ridge0_, 1e-8 * (m_ > 0 ? small : 0.0));
  } else {
    s.ridge *= v == RAISE_CUT ? 10.0 : 4.0;
  }
  if (v == RAISE_CUT ? s.ridge <= kRidgeMax : s.ridge < kRidgeMax) return true;
  const bool again = s.itersSinceRestart > (v == RAISE_START ? 1 : 0);
  switch (v) {
    case RAISE_FACTOR:
      restore();
      *out = again ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -5};
      break;
    case RAISE_CUT:
      restore();
      useHessian_ = 0;
      *out = {FLOW_RESTART, 0};
      break;
    case RAISE_EVAL:
      restore();
      *out = again ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -3};
      break;
    case RAISE_INCREASE:
      restore();
      // Without a restart the trial goes on at the restored point.
      *out = again ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_NEXT, 0};
      break;
    case RAISE_DERIV: *out = {FLOW_END, -5}; break;
    case RAISE_START:
      restore();
      *out = again ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -4};
      break;
  }
  return false;
}

Outcome Nrridg::restart() {
  NlpState& s = s_;
  s.techStatus = 0;
  s.ridge = 0.0;
  s.itersSinceRestart = 0;
  if (s.iteration != 0.0) s.nRestart += 1;
  const int32_t rc = znlpnrrstart(&s, 1, useHessian_);
  if (rc < 0) return {FLOW_RETURN, rc};
  if (s.lastStatus != 0.0) return {FLOW_RETURN, 0};
  m_ = freeCount();
  if (!reported_) {
    reported_ = true;
    const int32_t a = s.cbIter(&s, 10);
    if (a == 100) return {FLOW_RESTART, 0};
    if (a != 0) return {FLOW_RETURN, a};
  }
  return {FLOW_NEXT, 0};
}

Outcome Nrridg::iterate() {
  NlpState& s = s_;
  const int32_t n = s.n;
  // No free variable: there is no step to take.
  if (m_ == 0) return {FLOW_END, -5};
  s.fPrev = s.f;
  copy(s.pointWork3, s.x, n);
  ridgeLow_ = 0.0;
  ridgeHigh_ = unset();
  double* dirFree = s.techWork;
  double* dir = s.direction;
  const bool diag = diagonalCase(s);
  const bool lin = s.hasLinear != 0;
  Outcome out{FLOW_NEXT, 0};
  double dF = 0.0;

  for (;;) {
    // The step (H' + ridge I)^-1 b in the reduced space.
    int32_t bad = 0;
    if (diag) {
      for (int32_t i = 0; i < m_; ++i) dirFree[2 * n + i] = dirFree[i] + s.ridge;
      copy(dirFree + 4 * static_cast<int64_t>(n), dirFree + 2 * static_cast<int64_t>(n), n);
      double logDet = 0.0;
      bad = znlphessfactor(&s, HCASE_DIAG, m_, s.par1, &logDet, dirFree + 4 * n, dirFree + 4 * n);
      if (bad == 0) {
        copy(dir, s.gradStart, n);
        bad = znlphesssolve(&s, HCASE_DIAG, m_, dirFree + 4 * n, dir);
      }
    } else {
      bad = znlpnrrtrial(n, m_, s.ridge, s.par1, reflections(s), dirFree, s.gradStart, dir);
    }
    if (bad != 0) {
      if (raise(RAISE_FACTOR, &out)) continue;
      return out;
    }
    if (s.scaling != 0) znlpunscale(&s, dir);
    copy(s.pointWork1, dir, n);
    s.slope = znlpprojnorm(&s, 2, s.pointWork1, dir);
    s.maxStep = 1.0;
    double t = 1.0;
    if (lin) {
      double big = 0.0;
      for (int32_t i = 0; i < n; ++i) big = std::max(big, std::fabs(dir[i]));
      for (int32_t i = 0; i < n; ++i)
        if (std::fabs(dir[i]) <= kEps14 * big) dir[i] = 0.0;
      int32_t blocking = -1;
      znlpratiotest(&s, 0, 0, s.pointWork3, dir, &blocking, nullptr);
      s.maxStep = std::min(1.0, s.maxStep);
      t = s.maxStep;
      if (t <= kCutRestart && useHessian_ != 0) {
        restore();
        useHessian_ = 0;
        return {FLOW_RESTART, 0};
      }
      if (t <= kEps14 && useHessian_ != 0) {
        if (raise(RAISE_CUT, &out)) continue;
        return out;
      }
      if (t <= kTiny308) return {FLOW_END, -5};
      s.slope = (2.0 - t) * s.slope;
    }
    for (int32_t i = 0; i < n; ++i) s.x[i] = s.pointWork3[i] + t * dir[i];
    s.evalKind = 1;
    if (failed(s, s.cbFun)) {
      s.lastStatus = 0.0;  // handled here: the ridge grows or the run ends
      if (raise(RAISE_EVAL, &out)) continue;
      return out;
    }
    dF = s.fPrev - s.f;
    s.fDecrease = dF;
    if (dF < -kTiny308) {
      if (raise(RAISE_INCREASE, &out)) continue;
      if (out.flow != FLOW_NEXT) return out;
    }
    // A negligible change: the directional derivative at the trial point
    // tells a ridge too large from one too small.
    const double tf = std::fabs(s.f) > kEps14 ? kEps14 * std::fabs(s.f) : kEps14;
    if (std::fabs(dF) <= tf) {
      s.evalKind = 2;
      if (failed(s, s.cbGrd)) return {FLOW_END, -4};
      double gamma = 0.0;
      for (int32_t i = 0; i < n; ++i) gamma += dir[i] * s.grad[i];
      if (gamma < -0.5 * s.slope) {
        ridgeHigh_ = s.ridge;
        const double phi = ridgeLow_ == 0.0 ? 0.1 : 0.5;
        if (ridgeLow_ >= 0.999999 * ridgeHigh_) return {FLOW_END, -5};
        s.ridge = ridgeLow_ + phi * (ridgeHigh_ - ridgeLow_);
        continue;
      }
      if (gamma > 0.5 * s.slope) {
        ridgeLow_ = s.ridge;
        if (isUnset(ridgeHigh_)) {
          if (raise(RAISE_DERIV, &out)) continue;
          return out;
        }
        if (s.ridge >= 0.999999 * ridgeHigh_) return {FLOW_END, -5};
        s.ridge += 0.5 * (ridgeHigh_ - s.ridge);
        continue;
      }
      s.evalKind = 1;
      if (failed(s, s.cbFun)) return {FLOW_END, -3};
    }

    // Accept.
    s.rho = dF >= kEps14 && s.slope > kTiny308 ? dF / s.slope : 1.0;
    if (s.hasBounds != 0 || lin) {
      const NlpConRoutines& c = znlpconroutines();
      if (c.conviol(&s, 0, 0, s.relaxCount) != 0) {
        if (c.feasible(&s, -1) < 0) return {FLOW_END, -6};
        return s.itersSinceRestart > 0 ? Outcome{FLOW_RESTART, 0} : Outcome{FLOW_END, -5};
      }
    }
    useHessian_ = 1;
    s.iteration += 1.0;
    s.itersSinceRestart += 1;
    const int32_t rc = znlpnrrstart(&s, 0, 1);
    if (rc < 0 || s.lastStatus != 0.0) {
      s.lastStatus = 0.0;
      const bool retry = raise(RAISE_START, &out);
      // The point is not accepted: the trial repeats from the iteration's
      // start, whose reduced form the failed evaluation left intact.
      s.iteration -= 1.0;
      s.itersSinceRestart -= 1;
      if (retry) {
        restore();
        continue;
      }
      return out;
    }
    m_ = freeCount();
    const int32_t a = s.cbIter(&s, 1);
    if (s.techStatus != 0) {
      s.ridge = 0.0;
    } else if (s.ridge > 0.0) {
      const double r = s.ridge * (s.rho >= 2.0 ? 0.125 : s.rho >= 1.0 ? 0.25 : s.rho >= 0.1 ? 0.5 : 2.0);
      if (r < ridge0_) {
        s.ridge = 0.0;
        if (ridge0_ > kTiny306) ridge0_ *= 0.1;
      } else {
        s.ridge = r;
      }
    }
    if (a == 0) return {FLOW_NEXT, 0};
    if (a == 100) return {FLOW_RESTART, 0};
    return {FLOW_RETURN, a};
  }
}

Outcome Nrridg::terminate(int32_t code) {
  NlpState& s = s_;
  if (s.iteration != 0.0) {
    s.evalKind = 1;
    if (failed(s, s.cbFun)) {
      code = -3;
    } else {
      // A start step that finds no feasible point says so: -6 is not a
      // failed derivative evaluation.
      const int32_t rc = znlpnrrstart(&s, 1, useHessian_);
      if (rc == -6) {
        code = -6;
      } else if (rc < 0 || s.lastStatus != 0.0) {
        code = -4;
      }
    }
  }
  if (code >= 0) code = 1;
  const int32_t a = s.cbIter(&s, code);
  if (a == 100) return {FLOW_RESTART, 0};
  return {FLOW_RETURN, a};
}

int32_t Nrridg::run() {
  NlpState& s = s_;
  if (s.hessKind == HESS_SPARSE) znlpabort(HK_END_INTERNAL);
  ridge0_ = 0.03125;
  useHessian_ = 1;
  reported_ = false;
  s.gradStart = s.pointWork4;
  s.direction = s.pointWork5;
  s.dirReduced = s.techWork;
  s.stepMark = 0;
  s.nRestart = 0;
  s.nHess = 0;
  s.nFun = 0;
  s.slope = 0.0;
  s.iteration = 0.0;
  copy(s.pointWork3, s.x, s.n);
  for (;;) {
    Outcome o = restart();
    while (o.flow == FLOW_NEXT) o = iterate();
    if (o.flow == FLOW_END) o = terminate(o.code);
    if (o.flow == FLOW_RETURN) return o.code;
  }
}

}  // namespace

void znlpnrrreduce(int32_t n, int32_t m, double* hq, double* dirFree, double* b) {
  if (m < 1) return;
  zfactsing(m, hq, dirFree);
  // The reduction leaves the off-diagonal at [2m, 3m); it moves to [n, n + m)
  // (the two overlap when n/2 < m < n).
  std::memmove(dirFree + n, dirFree + 2 * static_cast<int64_t>(m), 8 * static_cast<size_t>(m));
  znlppackupd(0, m, hq, b);
}

int32_t znlpnrrtrial(int32_t n, int32_t m, double ridge, double tol, const double* hq, double* dirFree,
                     const double* b, double* out) {
  double* shifted = dirFree + 2 * static_cast<int64_t>(n);
  double* l = dirFree + 4 * static_cast<int64_t>(n);
  double* sub = dirFree + 5 * static_cast<int64_t>(n);
  for (int32_t i = 0; i < m; ++i) shifted[i] = dirFree[i] + ridge;
  if (znlpsmallchol(m, tol, shifted, dirFree + n, l, sub) != 0) return 1;
  if (znlpbidiagsolve(m, l, sub, b, out) != 0) return 1;
  znlppackupd(1, m, hq, out);
  return 0;
}

int32_t znlpnrrstart(NlpState* state, int32_t first, int32_t useHessian) {
  NlpState& s = *state;
  const int32_t n = s.n;
  const bool lin = s.hasLinear != 0;
  const bool constrained = lin || s.hasBounds != 0;
  const NlpConRoutines& c = znlpconroutines();
  int32_t hs = s.hessKind == HESS_DIAG ? HESS_DIAG : HESS_PACKED;
  s.techStatus = 0;

  // A point that znlpfeasible restored is tested at the tolerance it
  // reached; two restorations that leave it infeasible end the start.
  int32_t restorations = 0;
  int32_t exponent = 0;
  for (;;) {
    if (first != 0) {
      s.evalKind = 1;
      if (failed(s, s.cbFun)) return -1;
      s.fPrev = s.f;
      if (s.lsqFlag != 0 && !std::isfinite(s.fDecrease)) s.fDecrease = std::fabs(s.f / 20.0);
    }
    if (useHessian == 0) {
      const int64_t len = hs == HESS_DIAG ? n : s.nPacked;
      for (int64_t i = 0; i < len; ++i) s.hessStore[i] = 0.0;
      for (int32_t i = 0; i < n; ++i) s.hessStore[hs == HESS_DIAG ? i : dg(i)] = 1.0;
      s.evalKind = 2;
      if (failed(s, s.cbGrd)) return -2;
    } else {
      s.evalKind = 3;
      if (failed(s, s.cbHes)) return -2;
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
      continue;
    }
    c.actblock(&s, 1, 0, nullptr, nullptr, nullptr);
    if (s.activeCount1 + s.activeCount2 != 0) c.actupdate(&s, 1, 0, nullptr, nullptr, nullptr);
    break;
  }

  const int32_t m = n - s.activeCount1 - s.activeCount2;
  double* H = s.hessStore;
  if (!lin && s.scaling != 0) znlpscaleupd(&s, hs, n, H);
  s.stepMark = 0;
  if (s.activeCount2 == n) {
    s.maxProjGrad = 0.0;
    s.resColMax = 0.0;
    return 0;
  }
  double* Hr = lin ? s.hessStore3 : H;
  znlpprojhess(&s, 1, hs, lin ? s.conWork1 : s.gradStart, H, Hr);
  if (m == 0) return 0;
  if (lin) {
    hs = HESS_PACKED;
    if (s.scaling != 0) znlpscaleupd(&s, HESS_PACKED, m, Hr);
  }
  znlpscalegrad(&s, hs, s.gradStart);
  double* dirFree = s.techWork;
  if (hs == HESS_DIAG) {
    copy(dirFree, Hr, n);
  } else {
    double* hq = reflections(s);
    copy(hq, Hr, static_cast<int64_t>(m) * (m + 1) / 2);
    znlpnrrreduce(n, m, hq, dirFree, s.gradStart);
  }
  int32_t k = 0;
  for (int32_t i = 0; i < m; ++i)
    if (dirFree[i] <= kEps16) ++k;
  s.stepMark = k;
  return k;
}

int32_t znlpnrridg(NlpState* state) {
  Nrridg t(*state);
  return t.run();
}
