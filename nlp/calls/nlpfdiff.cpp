#include "nlp/calls/nlpfdiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "nlp/calls/nlpframes.h"
#include "nlp/calls/nlpscratch.h"

namespace {

constexpr double kResolution = 1.110223024625157e-15;
constexpr double kGuard = 1.7976931348623156e306;

// One evaluation of the objective: the callback succeeded and left no
// status behind.
bool evalFun(NlpState& s) {
  s.evalKind = 1;
  return s.cbFun(&s) == 0 && s.lastStatus == 0.0;
}

bool evalGrd(NlpState& s) {
  s.evalKind = 2;
  return s.cbGrd(&s) == 0 && s.lastStatus == 0.0;
}

// Whether the chosen intervals cover the objective (modes 1 and 3) or the
// constraints (modes 2 and 3).
bool intervalsCover(const NlpState& s, bool constraints) {
  const int32_t m = s.fdIntervalMode;
  return s.fdInterval != nullptr && (m == 3 || m == (constraints ? 2 : 1));
}

// The relative step of parameter j: its interval when the intervals cover
// the function and this one was found, else the common step.
double relStep(const NlpState& s, int32_t j, bool central, double eta, bool constraints = false) {
  if (intervalsCover(s, constraints)) {
    const double r = central ? s.fdInterval2[j] : s.fdInterval[j];
    if (std::isfinite(r) && r > 0) return r;
  }
  return eta;
}

// Adds p to g under the guard: false (g capped) when it would overflow.
bool guardedAdd(double& g, double p) {
  if (p == 0.0) return true;
  const bool same = p > 0 ? g >= 0 : g <= 0;
  if (same && (std::fabs(p) >= kGuard || std::fabs(p) >= kGuard - std::fabs(g))) {
    g = p > 0 ? NLP_BIG : -NLP_BIG;
    return false;
  }
  g += p;
  return true;
}

// What a routine saves on entry and puts back on every exit.
struct Saved {
  explicit Saved(NlpState& s, double context) : s_(s), f_(s.f), context_(s.evalContext) { s.evalContext = context; }
  ~Saved() {
    s_.f = f_;
    s_.evalContext = context_;
  }
  double f() const { return f_; }
  NlpState& s_;
  double f_;
  double context_;
};

// The bound shift: moves x inside the bounds by the steps it is about to
// take (pointWork1 keeps x). True when an element moved. The step is
// (1 + |x|) r at the point the differences start from, so a shifted point
// is solved for that step: the trial points stay within the bounds.
bool boundShift(NlpState& s, bool central, double eta, bool constraints = false) {
  if (s.hasBounds == 0 || s.lowerBound == nullptr) return false;
  std::memcpy(s.pointWork1, s.x, 8 * static_cast<size_t>(s.n));
  bool moved = false;
  for (int32_t i = 0; i < s.n; ++i) {
    if (s.boundStatus != nullptr && s.boundStatus[i] == 2) continue;
    const double r = relStep(s, i, central, eta, constraints);
    const double lb = s.lowerBound[i], ub = s.upperBound[i];
    double x = s.x[i];
    // The point whose step of sign `dir` ends at bound b, and the test that
    // a point's step passes it.
    double rs = central ? std::fabs(r) : r;
    auto passes = [&](double p, double dir, double b) {
      const double end = p + dir * (1 + std::fabs(p)) * std::fabs(rs);
      return dir > 0 ? end > b : end < b;
    };
    auto before = [&](double b, double dir) {
      const double a = dir * std::fabs(rs);
      double p = (b - a) / (1 + a);
      if (p < 0) p = (b - a) / (1 - a);
      while (passes(p, dir, b)) p = std::nextafter(p, dir > 0 ? -HUGE_VAL : HUGE_VAL);
      return p;
    };
    if (!central) {
      if (rs > 0 && passes(x, 1, ub)) {
        x = before(ub, 1);
      } else if (rs < 0 && passes(x, -1, lb)) {
        x = before(lb, -1);
      }
    } else {
      if (passes(x, 1, ub)) {
        x = before(ub, 1);
      } else if (passes(x, -1, lb)) {
        x = before(lb, -1);
      }
    }
    if (x != s.x[i]) {
      s.x[i] = x;
      moved = true;
    }
  }
  return moved;
}

void restoreShift(NlpState& s) { std::memcpy(s.x, s.pointWork1, 8 * static_cast<size_t>(s.n)); }

// A central pair at parameter j with the retry rule: f(x + h) values go to
// keep (m values), f(x - h) stay in funcWork. False when the step ran out.
bool centralPair(NlpState& s, int32_t j, double& h, double* keep, int32_t m) {
  const double xj = s.x[j];
  const double limit = std::max(1.0, std::fabs(xj)) * kResolution;
  for (;;) {
    s.x[j] = xj + h;
    bool ok = evalFun(s);
    if (ok) std::memcpy(keep, s.funcWork, 8 * static_cast<size_t>(m));
    s.x[j] = xj - h;
    ok = ok && evalFun(s);
    s.x[j] = xj;
    if (ok) return true;
    h *= 0.5;
    if (!(h > limit)) return false;
  }
}

// A forward evaluation at x_j + h with the retry rule (no backward try).
bool forwardRetry(NlpState& s, int32_t j, double& h) {
  const double xj = s.x[j];
  const double limit = std::max(1.0, std::fabs(xj)) * kResolution;
  for (;;) {
    s.x[j] = xj + h;
    bool ok = evalFun(s);
    s.x[j] = xj;
    if (ok) return true;
    h *= 0.5;
    if (!(h > limit)) return false;
  }
}

// The gradient routines' common frame: shift, base values, kernel, finish.
int32_t gradient(NlpState& s, bool central) {
  ++s.nGrad;
  Saved saved(s, 7);
  const double eta = central ? znlpfdetactr(s.digitsF) : znlpfdeta(s.digitsF);
  const bool shifted = boundShift(s, central, eta);
  if (shifted && !evalFun(s)) {
    restoreShift(s);
    return evalFun(s) ? 0 : -10;
  }
  const int32_t m = s.m;
  std::memcpy(s.fdWork, s.funcWork, 8 * static_cast<size_t>(m));
  const int32_t rc = znlpfdgrdcore(&s, central ? 1 : 0, eta, saved.f());
  if (!shifted) {
    std::memcpy(s.funcWork, s.fdWork, 8 * static_cast<size_t>(m));
    return rc;
  }
  restoreShift(s);
  const bool ok = evalFun(s);
  return rc != 0 ? rc : ok ? 0 : -10;
}

// The least-squares Jacobian, column by column to the row file, with the
// gradient J'r.
int32_t jacobian(NlpState& s, bool central, bool crossProducts) {
  ++s.nHess;
  Saved saved(s, 7);
  const double eta = central ? znlpfdetactr(s.digitsF) : znlpfdeta(s.digitsF);
  const int32_t n = s.n, m = s.m;
  for (int32_t j = 0; j < n; ++j) s.grad[j] = 0.0;
  if (crossProducts) {
    const int32_t count = s.hessKind == HESS_DIAG ? n : s.nPacked;
    for (int32_t k = 0; k < count; ++k) s.hessStore[k] = 0.0;
  }
  const bool shifted = boundShift(s, central, eta);
  if (shifted && !evalFun(s)) {
    restoreShift(s);
    return evalFun(s) ? 0 : -10;
  }
  double* base = s.fdWork;
  double* plus = s.fdWork + m;
  std::memcpy(base, s.funcWork, 8 * static_cast<size_t>(m));
  int32_t rc = 0;
  std::vector<double> dots;
  for (int32_t j = 0; j < n && rc == 0; ++j) {
    double h = znlpfdstep(s.x[j], relStep(s, j, central, eta));
    if (central ? !centralPair(s, j, h, plus, m) : !forwardRetry(s, j, h)) {
      rc = -2;
      break;
    }
    // Column j into funcWork.
    for (int32_t i = 0; i < m; ++i) {
      s.funcWork[i] = central ? (plus[i] - s.funcWork[i]) / (2 * h) : (s.funcWork[i] - base[i]) / h;
      if (!guardedAdd(s.grad[j], s.funcWork[i] * base[i])) rc = -3;
    }
    if (rc != 0) break;
    znlpwfputrow(&s, 0, j, 1, s.funcWork);
    if (!crossProducts) continue;
    if (s.hessKind == HESS_DIAG) {
      double sum = 0.0;
      for (int32_t i = 0; i < m && rc == 0; ++i) {
        if (znlpfdlsqacc(&s, &sum, s.funcWork[i], s.funcWork[i]) != 0) rc = -9;
      }
      s.hessStore[j] = sum;
    } else {
      dots.assign(static_cast<size_t>(j) + 1, 0.0);
      if (znlpwfcoldots(&s, j, nullptr, s.funcWork, dots.data()) != 0) rc = -9;
      std::memcpy(s.hessStore + zpackidx(j, 0), dots.data(), 8 * dots.size());
    }
  }
  if (!shifted) {
    std::memcpy(s.funcWork, base, 8 * static_cast<size_t>(m));
    return rc;
  }
  restoreShift(s);
  const bool ok = evalFun(s);
  return rc != 0 ? rc : ok ? 0 : -10;
}

// Hessians from objective values, forward (central == false) or the
// five-point form, with the restart rule. Codes of the table: -2 .. -5.
int32_t valueHessian(NlpState& s, bool central) {
  ++s.nHess;
  Saved saved(s, 8);
  const int32_t n = s.n;
  const double etaC = znlpfdetactr(s.digitsF);
  const bool shifted = boundShift(s, central, etaC);
  if (shifted && !evalFun(s)) {
    restoreShift(s);
    return evalFun(s) ? 0 : -10;
  }
  const int32_t m = s.m;
  std::memcpy(s.fdWork, s.funcWork, 8 * static_cast<size_t>(m));
  const double f0 = s.f;
  const bool diag = s.hessKind == HESS_DIAG;
  const int32_t count = diag ? n : s.nPacked;
  double* H = s.hessStore;
  const bool intervals = intervalsCover(s, false);
  double t = intervals ? 1.0 : etaC;
  std::vector<double> h(n), fplus(n);
  auto at = [&](int32_t r, int32_t c) -> double& { return H[zpackidx(r, c)]; };
  auto value = [&](int32_t j, double dj, int32_t k, double dk, bool* ok) {
    const double xj = s.x[j], xk = k >= 0 ? s.x[k] : 0.0;
    s.x[j] = xj + dj;
    if (k >= 0) s.x[k] = xk + dk;
    *ok = evalFun(s);
    s.x[j] = xj;
    if (k >= 0) s.x[k] = xk;
    return s.f;
  };
  int32_t code = 0;
  for (;;) {
    for (int32_t j = 0; j < n; ++j) s.grad[j] = 0.0;
    for (int32_t k = 0; k < count; ++k) H[k] = 0.0;
    code = 0;
    int32_t last = 0;
    for (int32_t j = 0; j < n && code == 0; ++j) {
      // The restart factor t is the step without intervals; with them the
      // steps stay, and t only counts the restarts down.
      h[j] = (1 + std::fabs(s.x[j])) * (intervals ? relStep(s, j, true, etaC) : t);
      const double hj = h[j];
      double& Hjj = diag ? H[j] : at(j, j);
      bool ok = true;
      last = j;
      if (!central) {
        const double fp = value(j, hj, -1, 0, &ok);
        if (!ok) { code = -2; break; }
        fplus[j] = fp;
        Hjj += fp - f0;
        if (!diag) {
          for (int32_t k = j + 1; k < n; ++k) at(k, j) -= fp - f0;
        }
        const double fm = value(j, -hj, -1, 0, &ok);
        if (!ok) { code = -3; break; }
        Hjj = (fm - f0 + Hjj) / hj / hj;
        if (!diag) {
          for (int32_t k = 0; k < j && code == 0; ++k) {
            last = k;
            const double fjk = value(j, hj, k, h[k], &ok);
            if (!ok) { code = -4; break; }
            at(j, k) = (fjk - fplus[j] + at(j, k)) / hj / h[k];
          }
        }
      } else {
        const double fp = value(j, hj, -1, 0, &ok);
        if (!ok) { code = -2; break; }
        const double fm = value(j, -hj, -1, 0, &ok);
        if (!ok) { code = -3; break; }
        // x_j +- 2h as (x_j +- h) +- h.
        const double xj = s.x[j];
        s.x[j] = (xj + hj) + hj;
        ok = evalFun(s);
        const double fpp = s.f;
        s.x[j] = xj;
        if (!ok) { code = -2; break; }
        s.x[j] = (xj - hj) - hj;
        ok = evalFun(s);
        const double fmm = s.f;
        s.x[j] = xj;
        if (!ok) { code = -3; break; }
        Hjj = 15 * (fp - 2 * f0 + fm);
        Hjj = (Hjj + fp + fm - fpp - fmm) / (12 * hj) / hj;
      }
    }
    if (code == 0 && central && !diag) {
      // The cross terms need every h_k, so they follow the diagonal.
      for (int32_t j = 0; j < n && code == 0; ++j) {
        for (int32_t k = j + 1; k < n && code == 0; ++k) {
          last = k;
          bool ok = true;
          const double fpp = value(j, h[j], k, h[k], &ok);
          if (!ok) { code = -4; break; }
          const double fpm = value(j, h[j], k, -h[k], &ok);
          if (!ok) { code = -4; break; }
          const double fmp = value(j, -h[j], k, h[k], &ok);
          if (!ok) { code = -5; break; }
          const double fmm = value(j, -h[j], k, -h[k], &ok);
          if (!ok) { code = -5; break; }
          at(k, j) = (fpp - fpm - fmp + fmm) / (4 * h[k]) / h[j];
        }
      }
    }
    if (code == 0) break;
    if (t > std::max(1.0, std::fabs(s.x[last])) * kResolution) {
      t *= 0.5;
      continue;
    }
    break;
  }
  int32_t rc = code;
  if (rc == 0) {
    std::memcpy(s.funcWork, s.fdWork, 8 * static_cast<size_t>(m));
    s.f = f0;
    const bool fwdGrad = s.fdFlags % 10 == 1;
    rc = znlpfdgrdcore(&s, fwdGrad ? 0 : 1, fwdGrad ? znlpfdeta(s.digitsF) : etaC, f0);
  }
  if (!shifted) {
    std::memcpy(s.funcWork, s.fdWork, 8 * static_cast<size_t>(m));
    return rc;
  }
  restoreShift(s);
  const bool ok = evalFun(s);
  return rc != 0 ? rc : ok ? 0 : -10;
}

// Hessians from differences of the gradient module's gradients,
// symmetrised.
int32_t gradientHessian(NlpState& s, bool central) {
  ++s.nHess;
  Saved saved(s, 9);
  const int32_t n = s.n, m = s.m;
  const double eta = central ? znlpfdetactr(s.digitsF) : znlpfdeta(s.digitsF);
  const bool shifted = boundShift(s, central, eta);
  // Without fdWork, a block of its own.
  std::vector<double> own;
  double* work = s.fdWork;
  if (work == nullptr) {
    own.assign(static_cast<size_t>(n) + m, 0.0);
    work = own.data();
  }
  std::vector<double> g0(n), gplus(n);
  if (!central) {
    if (!evalFun(s) || !evalGrd(s)) {
      if (shifted) restoreShift(s);
      return -1;
    }
    std::memcpy(work, s.funcWork, 8 * static_cast<size_t>(m));
    std::memcpy(work + m, s.grad, 8 * static_cast<size_t>(n));
    std::memcpy(g0.data(), s.grad, 8 * static_cast<size_t>(n));
  }
  const bool diag = s.hessKind == HESS_DIAG;
  const int32_t count = diag ? n : s.nPacked;
  double* H = s.hessStore;
  for (int32_t k = 0; k < count; ++k) H[k] = 0.0;
  int32_t rc = 0;
  for (int32_t j = 0; j < n && rc == 0; ++j) {
    const double xj = s.x[j];
    double h = znlpfdstep(xj, relStep(s, j, central, eta));
    const double limit = std::max(1.0, std::fabs(xj)) * kResolution;
    for (;;) {
      s.x[j] = xj + h;
      bool funOk = evalFun(s);
      bool grdOk = funOk && evalGrd(s);
      if (funOk && grdOk && central) {
        std::memcpy(gplus.data(), s.grad, 8 * static_cast<size_t>(n));
        s.x[j] = xj - h;
        funOk = evalFun(s);
        grdOk = funOk && evalGrd(s);
      }
      s.x[j] = xj;
      if (funOk && grdOk) break;
      h *= 0.5;
      if (!(h > limit)) {
        rc = funOk ? -2 : -3;
        break;
      }
    }
    if (rc != 0) break;
    for (int32_t i = 0; i < n; ++i) {
      const double y = central ? (gplus[i] - s.grad[i]) / (2 * h) : (s.grad[i] - g0[i]) / h;
      if (i == j) {
        (diag ? H[j] : H[zpackidx(j, j)]) += y;
      } else if (!diag) {
        H[zpackidx(i, j)] += 0.5 * y;
      }
    }
  }
  if (!central && !shifted) {
    std::memcpy(s.funcWork, work, 8 * static_cast<size_t>(m));
    std::memcpy(s.grad, work + m, 8 * static_cast<size_t>(n));
    return rc;
  }
  if (shifted) restoreShift(s);
  const bool funOk = evalFun(s);
  const bool grdOk = funOk && evalGrd(s);
  if (rc != 0) return rc;
  return !funOk ? -10 : !grdOk ? -11 : 0;
}

}  // namespace

double znlpfdeta(double digits) {
  return digits > 0 ? std::exp(-1.151292546497023 * digits) : 2.107342425544702e-08;
}

double znlpfdetactr(double digits) { return std::exp(2 * std::log(znlpfdeta(digits)) / 3); }

double znlpfdstep(double x, double r) {
  // The subtraction gives the increment that x + h can represent.
  volatile double moved = x + (1 + std::fabs(x)) * r;
  return std::max(moved - x, kResolution * std::fabs(x));
}

int32_t znlpfdgrdcore(NlpState* state, int32_t central, double eta, double) {
  NlpState& s = *state;
  const int32_t n = s.n, m = s.m;
  const double* base = s.fdWork;
  double* plus = s.fdWork + m;
  for (int32_t j = 0; j < n; ++j) s.grad[j] = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    const double xj = s.x[j];
    double h = znlpfdstep(xj, relStep(s, j, central != 0, eta));
    if (central != 0) {
      if (!centralPair(s, j, h, plus, m)) return -2;
    } else {
      s.x[j] = xj + h;
      bool ok = evalFun(s);
      if (!ok) {
        // The backward quotient.
        h = -h;
        s.x[j] = xj + h;
        ok = evalFun(s);
      }
      s.x[j] = xj;
      if (!ok) return -2;
    }
    for (int32_t i = 0; i < m; ++i) {
      const double d = central != 0 ? (plus[i] - s.funcWork[i]) / (2 * h) : (s.funcWork[i] - base[i]) / h;
      const double w = s.lsqFlag != 0 ? base[i] : 1.0;
      if (!guardedAdd(s.grad[j], d * w)) return -3;
    }
  }
  return 0;
}

namespace {

// One evaluation of the nonlinear constraints (through the objective when
// they have no module of their own).
bool evalNlc(NlpState& s) {
  s.evalKind = 1;
  const int32_t rc = s.cbNlc != nullptr ? s.cbNlc(&s) : s.cbFun(&s);
  return rc == 0 && s.lastStatus == 0.0;
}

// The Jacobian of the nonlinear constraints into nlcJac2 (row k, column j:
// dc_k/dx_j). Forward differences take c(x) as the base of every column;
// central ones keep c(x + h) in the column until c(x - h) is known.
int32_t constraintJacobian(NlpState& s, bool central) {
  ++s.nConJac;
  Saved saved(s, 11);
  const int32_t n = s.n, k = s.nNonlinear;
  const double eta = central ? znlpfdetactr(s.digitsC) : znlpfdeta(s.digitsC);
  std::memcpy(s.pointWork1, s.x, 8 * static_cast<size_t>(n));
  boundShift(s, central, eta, true);
  double* J = s.nlcJac2;
  auto col = [&](int32_t r, int32_t j) -> double& { return J[static_cast<int64_t>(r) * n + j]; };
  if (!central) {
    if (!evalNlc(s)) {
      restoreShift(s);
      return -1;
    }
    for (int32_t r = 0; r < k; ++r) {
      for (int32_t j = 0; j < n; ++j) col(r, j) = s.nlcJac[r];
    }
  }
  int32_t rc = 0;
  for (int32_t j = 0; j < n && rc == 0; ++j) {
    const double xj = s.x[j];
    const double limit = std::max(1.0, std::fabs(xj)) * kResolution;
    double h = znlpfdstep(xj, relStep(s, j, central, eta, true));
    for (;;) {
      s.x[j] = xj + h;
      bool ok = evalNlc(s);
      if (ok && central) {
        for (int32_t r = 0; r < k; ++r) col(r, j) = s.nlcJac[r];
        s.x[j] = xj - h;
        ok = evalNlc(s);
      }
      s.x[j] = xj;
      if (ok) break;
      h *= 0.5;
      if (!(h > limit)) {
        rc = -2;
        break;
      }
    }
    if (rc != 0) break;
    for (int32_t r = 0; r < k; ++r) {
      col(r, j) = central ? (col(r, j) - s.nlcJac[r]) / (2 * h) : (s.nlcJac[r] - col(r, j)) / h;
    }
  }
  // The constraint values describe x again.
  restoreShift(s);
  const bool ok = evalNlc(s);
  return rc != 0 ? rc : ok ? 0 : -10;
}

}  // namespace

int32_t znlpfdjacnlc(NlpState* state) { return constraintJacobian(*state, false); }
int32_t znlpfdjacnlcctr(NlpState* state) { return constraintJacobian(*state, true); }

int32_t znlpfdgrdfwd(NlpState* state) { return gradient(*state, false); }
int32_t znlpfdgrdctr(NlpState* state) { return gradient(*state, true); }
int32_t znlpfdjacfwd(NlpState* state) { return jacobian(*state, false, false); }
int32_t znlpfdjacctr(NlpState* state) { return jacobian(*state, true, false); }
int32_t znlpfdhesfwd(NlpState* state) { return valueHessian(*state, false); }
int32_t znlpfdhesctr(NlpState* state) { return valueHessian(*state, true); }
int32_t znlpfdhesgrdfwd(NlpState* state) { return gradientHessian(*state, false); }
int32_t znlpfdhesgrdctr(NlpState* state) { return gradientHessian(*state, true); }
int32_t znlpfdlsqhesfwd(NlpState* state) { return jacobian(*state, false, true); }
int32_t znlpfdlsqhesctr(NlpState* state) { return jacobian(*state, true, true); }

int32_t znlpfdlsqacc(NlpState* state, double* sum, double a, double b) {
  return znlpwfaccprod(state, sum, 0.0, a, b);
}
