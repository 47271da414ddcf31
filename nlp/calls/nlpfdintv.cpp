// Difference intervals chosen from trial evaluations: for every parameter
// and function, one-sided trial steps are judged by the cancellation errors
// of a first- and a second-difference estimate, at most four trials each;
// the intervals of several functions are combined, and parameters in which
// the objective looks linear are flagged and then checked at a displaced
// point.
#include <cmath>
#include <cstring>
#include <vector>

#include "nlp/calls/nlpfdiff.h"
#include "protocol/value.h"
#include "support/numeric/zpow.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kEps = 2.220446049250314e-16;

// a/b that never divides by zero, overflows or underflows to a denormal.
double quot(double a, double b) {
  if (a == 0.0) return 0.0;
  if (b == 0.0) return a > 0 ? kBig : a < 0 ? -kBig : a;
  if (std::fabs(b) >= 1.0) return std::fabs(a) >= kTiny * std::fabs(b) ? a / b : 0.0;
  if (std::fabs(b) * kBig >= std::fabs(a)) return a / b;
  return (a > 0) != (b > 0) ? -kBig : kBig;
}

// One evaluation: the objective (k < 0) or the constraints (k >= 0) under
// the given context, which is put back, truncated, afterwards.
bool evalOne(NlpState& s, int32_t k, double context) {
  const double saved = s.evalContext;
  s.evalContext = context;
  int32_t rc;
  if (k < 0 || s.cbNlc == nullptr) {
    s.evalKind = 1;
    rc = s.cbFun(&s);
  } else {
    rc = s.cbNlc(&s);
  }
  s.evalContext = std::trunc(saved);
  return rc == 0 && s.lastStatus == 0.0;
}

double valueOf(const NlpState& s, int32_t k) { return k < 0 ? s.f : s.nlcJac[k]; }

// What the trials of one function and parameter gave.
struct Trial {
  int32_t code;
  double interval;  // the function's interval, absolute
  double estimate;  // its derivative estimate
  double phi;       // |second difference| kept for the combination
  double accepted;  // |step| of the accepted trial (code 0)
  double epsA;      // absolute error of the function's values
  double hbar;      // the interval from the digits alone
};

// The trials for function k and parameter j from the base value f0 and the
// digits d; false when an evaluation failed.
bool trials(NlpState& s, int32_t k, int32_t j, double f0, double d, double sigma, double scale, Trial& out) {
  const double eps = d > 0 ? zexp(-2.302585092994046 * d) : kEps;
  const double epsA = eps * (1.0 + std::fabs(f0));
  const double hbar = 2.0 * scale * std::sqrt(eps);
  double h = 10.0 * sigma * hbar;
  double factor = 0.25 * zpow(eps, -0.16);
  int32_t dir = 0;  // 0 before the first decision, 1 up, -1 down
  bool firstOk = false;
  double hs = 0, phis = 0, Phis = 0;
  double hPrev = 0, phi3Prev = 0, PhiPrev = 0;
  bool accepted = false;
  double accH = 0, accPhi3 = 0, accPhi = 0, accPhiF = 0;
  for (int32_t t = 0; t < 4 && !accepted; ++t) {
    double f1 = 0, f2 = 0;
    if (znlpfdprobe(&s, k, j, h, &f1, &f2) != 0) return false;
    const double phiF = quot(f1 - f0, h);
    const double phi2 = quot(f2 - f0, 2.0 * h);
    const double phi3 = quot(4.0 * f1 - 3.0 * f0 - f2, 2.0 * h);
    const double Phi = quot(f2 - ((f1 - f0) + f1), h * h);
    const double cPhi1 = quot(epsA, 0.5 * std::fabs(h) * std::fmin(std::fabs(phiF), std::fabs(phi2)));
    const double cPhi2 = quot(epsA, 0.25 * h * h * std::fabs(Phi));
    auto accept = [&](double step, double p3, double p) {
      accepted = true;
      accH = step;
      accPhi3 = p3;
      accPhi = p;
      accPhiF = phiF;
    };
    auto remember = [&]() {
      firstOk = true;
      hs = h;
      phis = phi3;
      Phis = Phi;
    };
    if (dir == 0) {
      if (cPhi2 >= 0.001 && cPhi2 <= 0.1) {
        accept(h, phi3, Phi);
      } else {
        if (cPhi1 <= 0.1 || std::isnan(cPhi1)) remember();
        else firstOk = false;
        factor = 0.25 * zpow(eps, -0.16);
        if (cPhi2 < 0.001) {
          dir = -1;
          factor *= 10.0;
          hPrev = h;
          h /= factor;
        } else if (cPhi2 > 0.1) {
          dir = 1;
          hPrev = h;
          h *= factor;
        }
        // A NaN error decides nothing: the same step is tried again.
      }
    } else if (dir > 0) {
      if (!firstOk && cPhi1 <= 0.1) remember();
      if (cPhi2 <= 0.1) {
        accept(h, phi3, Phi);
      } else {
        hPrev = h;
        h *= factor;
      }
    } else {
      if (cPhi2 > 0.1) {
        accept(hPrev, phi3Prev, PhiPrev);
      } else {
        if (cPhi1 <= 0.1) remember();
        if (cPhi2 >= 0.001) {
          accept(h, phi3, Phi);
        } else {
          hPrev = h;
          h /= factor;
        }
      }
    }
    phi3Prev = phi3;
    PhiPrev = Phi;
  }
  out.epsA = epsA;
  out.hbar = hbar;
  out.accepted = 0;
  if (accepted) {
    const double hF = quot(2.0 * std::sqrt(epsA), std::sqrt(std::fabs(accPhi)));
    const double e = std::fmax(std::fabs(accPhi) * hF, std::fabs(accPhiF - accPhi3));
    out.code = 0.5 * std::fabs(accPhiF) < e ? 4 : 0;
    out.interval = hF;
    out.estimate = accPhi3;
    out.phi = std::fabs(accPhi);
    out.accepted = std::fabs(accH);
  } else if (!firstOk) {
    out.code = 1;
    out.interval = hbar;
    out.estimate = 0;
    out.phi = 0;
  } else {
    out.code = dir < 0 ? 3 : 2;
    out.interval = std::fabs(hs);
    out.estimate = phis;
    out.phi = dir < 0 ? std::fabs(Phis) : 0.0;
  }
  return true;
}

// The linearity test of the flagged parameters: the stored gradient must
// match a difference quotient taken at a displaced point.
void linearityTest(NlpState& s) {
  const int32_t n = s.n;
  std::vector<double> copy(s.x, s.x + n);
  const bool bounds = s.hasBounds != 0 && s.lowerBound != nullptr;
  double d = 1.0 / n;
  for (int32_t i = 0; i < n; ++i) {
    if (!bounds) {
      s.x[i] += d;
    } else {
      const double lb = s.lowerBound[i], ub = s.upperBound[i];
      const double dl = lb > -kBig ? std::fmax(-1.0, lb - s.x[i]) : -1.0;
      const double du = ub < kBig && ub > lb ? std::fmin(1.0, ub - s.x[i]) : 1.0;
      s.x[i] += (dl + du) * 0.5 < 0 ? dl * d : du * d;
    }
    d *= 0.97;
  }
  double fA = 0;
  bool ok = znlpfdprobe(&s, 0, -1, 0.0, &fA, nullptr) == 0;
  for (int32_t j = 0; ok && j < n; ++j) {
    if (s.fdIntervalKind[j] == 0) continue;
    const double xj = s.x[j];
    const double D = (copy[j] - xj) * 0.5;
    s.x[j] = xj + D;
    double fB = 0;
    ok = znlpfdprobe(&s, 0, -1, 0.0, &fB, nullptr) == 0;
    s.x[j] = xj;
    if (!ok) break;
    const double g = quot(fB - fA, D);
    const double tol = std::fmin(1e-8, std::fabs(s.fdInterval[j]));
    if (std::fabs(g - s.grad[j]) > (std::fabs(g) + std::fabs(s.grad[j])) * tol) s.fdIntervalKind[j] = 0;
  }
  std::memcpy(s.x, copy.data(), 8 * static_cast<size_t>(n));
  if (!ok) std::memset(s.fdIntervalKind, 0, 2 * static_cast<size_t>(n));
}

}  // namespace

int32_t znlpfdprobe(NlpState* state, int32_t k, int32_t j, double h, double* out1, double* out2) {
  NlpState& s = *state;
  if (j < 0) {
    if (!evalOne(s, -1, k == 0 ? 8.0 : 3.0)) return -1;
    if (out1 != nullptr) *out1 = s.f;
    if (k != 0 && s.cbNlc != nullptr && !evalOne(s, 0, 10.0)) return -2;
    return 0;
  }
  const double xj = s.x[j];
  const double context = k < 0 ? 8.0 : 11.0;
  int32_t rc = 0;
  s.x[j] = xj + h;
  if (!evalOne(s, k, context)) {
    rc = k < 0 ? -1 : -2;
  } else {
    *out1 = valueOf(s, k);
    s.x[j] = xj + (h + h);
    if (!evalOne(s, k, context)) rc = k < 0 ? -3 : -4;
    else *out2 = valueOf(s, k);
  }
  s.x[j] = xj;
  return rc;
}

int32_t znlpfdintv(NlpState* state, int32_t mode) {
  NlpState& s = *state;
  if (mode == 0) return 0;
  const int32_t n = s.n;
  const bool objective = mode != 2;
  const int32_t nc = mode != 1 && s.hasNonlinear != 0 ? s.nNonlinear : 0;
  // Every trial overwrites the constraint values: keep the base ones.
  std::vector<double> base(s.nlcJac != nullptr ? s.nlcJac : nullptr, s.nlcJac != nullptr ? s.nlcJac + nc : nullptr);
  const double f0 = s.f;
  std::memset(s.fdIntervalKind, 0, 2 * static_cast<size_t>(n));
  for (int32_t j = 0; j < n; ++j) s.fdInterval[j] = s.fdInterval2[j] = zmissdot();

  bool failed = false, flagged = false;
  if (objective || nc > 0) {
    const bool bounds = s.hasBounds != 0 && s.lowerBound != nullptr;
    for (int32_t j = 0; j < n && !failed; ++j) {
      const double xj = s.x[j];
      const double scale = std::fabs(xj) + 1.0;
      double sigma = 1.0;
      if (bounds) {
        const double dl = s.lowerBound[j] > -kBig ? s.lowerBound[j] - xj : -kBig;
        const double du = s.upperBound[j] < kBig ? s.upperBound[j] - xj : kBig;
        if ((dl + du) * 0.5 < 0) sigma = -1.0;
      }
      double sumA = 0, sumPhi = 0, hMin = 205531.50079323052, hMax = 0, hC = 0;
      Trial objTrial{};
      for (int32_t k = objective ? -1 : 0; k < nc; ++k) {
        Trial t{};
        const double fb = k < 0 ? f0 : base[k];
        if (!trials(s, k, j, fb, k < 0 ? s.digitsF : s.digitsC, sigma, scale, t)) {
          failed = true;
          break;
        }
        if (k < 0) {
          s.grad[j] = t.estimate;
          if (t.code == 1 || t.code == 2) {
            s.fdIntervalKind[j] = 1;
            flagged = true;
          }
          objTrial = t;
        } else {
          s.nlcJac2[static_cast<int64_t>(k) * n + j] = t.estimate;
        }
        sumA += t.epsA;
        sumPhi += t.phi;
        hMin = std::fmin(hMin, t.interval);
        hMax = std::fmax(hMax, t.interval);
        if (t.code == 0) hC = std::fmax(hC, t.accepted);
      }
      s.x[j] = xj;
      if (failed) break;
      double fwd, ctr;
      if (mode == 1) {
        fwd = objTrial.code == 0 ? objTrial.interval : objTrial.hbar;
        ctr = objTrial.code == 0 ? objTrial.accepted : 10.0 * objTrial.hbar;
      } else {
        if (sumPhi * hMin * hMin > 4.0 * sumA) fwd = hMin;
        else if (4.0 * sumA > sumPhi * hMax * hMax) fwd = hMax;
        else fwd = 2.0 * std::sqrt(quot(sumA, sumPhi));
        ctr = hC != 0 ? hC : 10.0 * fwd;
      }
      s.fdInterval[j] = fwd / scale;
      s.fdInterval2[j] = ctr / scale;
    }
    if (!failed && flagged) linearityTest(s);
  }
  // The functions' values describe x again. A failure here is the user's
  // module failing at a point it evaluated before: the caller treats it as
  // a failed evaluation.
  double f = 0;
  return znlpfdprobe(&s, mode == 2 || mode == 3 ? 1 : 0, -1, 0.0, &f, nullptr);
}
