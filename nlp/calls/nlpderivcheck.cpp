/*
 * Tests user derivative modules by comparing the change of a function over a small step with the
 * change its derivatives predict. Both checks save x in pointWork3, build a test point in
 * pointWork1, evaluate at the perturbed point and then at the test point, call the derivative
 * callback and score the mismatch with znlpderivscore. On entry s.f must belong to x, because the
 * closing evaluation is compared with it. A poor score alone does not change the result code, and
 * x is put back on every exit that may have moved it.
 */
#include "nlp/calls/nlpderivcheck.h"

#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/run/nlpout.h"
#include "support/numeric/zpow.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kNlcEta = 1.053671212772351e-08;
constexpr double kNlcLogEta = -7.977294885095501;

bool ok(NlpState& s, int32_t rc) { return rc == 0 && s.lastStatus == 0.0; }

bool evalFun(NlpState& s) {
  s.evalKind = 1;
  return ok(s, s.cbFun(&s));
}

bool evalNlc(NlpState& s) {
  s.evalKind = 1;
  return ok(s, s.cbNlc != nullptr ? s.cbNlc(&s) : s.cbFun(&s));
}

void copyX(NlpState& s, double* to, const double* from) {
  std::memcpy(to, from, 8 * static_cast<size_t>(s.n));
}

// Moves x to the test point: elements near 0 away from it, then every free
// element below its upper bound. 0, 1 (an element near 0 cannot move) or 2
// (an element cannot stay below its upper bound).
int32_t testPoint(NlpState& s, double eta) {
  const bool bounds = s.hasBounds != 0 && s.lowerBound != nullptr;
  auto fixed = [&](int32_t i) { return s.boundStatus != nullptr && s.boundStatus[i] == 2; };
  for (int32_t i = 0; i < s.n; ++i) {
    double& x = s.x[i];
    if (std::fabs(x) > 0.001) continue;
    // The shift below looks at bounds alone, so with linear rows an element near 0 ends the search
    // for a test point.
    if (s.hasLinear != 0) return 1;
    if (!bounds) {
      x += 1.0;
    } else if (fixed(i)) {
      return 1;
    } else if (s.upperBound[i] >= x + 0.8) {
      x += 0.5;
    } else if (x - 0.8 < s.lowerBound[i]) {
      return 1;
    } else {
      x -= 0.5;
    }
  }
  if (!bounds) return 0;
  for (int32_t i = 0; i < s.n; ++i) {
    if (fixed(i)) continue;
    double& x = s.x[i];
    // d is at least the step perturb will take, so after this loop a free element stays within its
    // upper bound when perturbed.
    const double d = std::fmax(eta, eta * std::fabs(x));
    if (s.upperBound[i] < x + d) {
      x = s.upperBound[i] - 10.0 * d;
      if (x <= s.lowerBound[i]) return 2;
    }
  }
  return 0;
}

// x = t + eta s, elementwise t_i + (eta |t_i|, or eta when that is 0).
void perturb(NlpState& s, const double* t, double eta) {
  for (int32_t i = 0; i < s.n; ++i) {
    const double step = eta * std::fabs(t[i]);
    s.x[i] = t[i] + (step != 0.0 ? step : eta);
  }
}

// The step of perturb divided by eta. The two must agree, or the predicted change D belongs to
// another direction.
double direction(double t) { return t != 0.0 ? std::fabs(t) : 1.0; }

// The warning of a poor score: the message, and at a print level the same
// text as a note. False when the note was refused (the host status is
// reported then).
bool warn(NlpState& s, int32_t number) {
  hkMessage(549, number);
  if (s.printLevel == 0) return true;
  return znlpnote(s.outputManager, znlptext(number), '\x01', 1) >= 0;
}

// The closing evaluation at x, and message 49 when f moved; -4 on failure.
int32_t closing(NlpState& s, double fEntry, bool constraints) {
  copyX(s, s.x, s.pointWork3);
  // Evaluating again makes the state's function values match the restored x, not the test point.
  if (!(constraints ? evalNlc(s) : evalFun(s))) return -4;
  const double f = s.f;
  if (std::fabs(f - fEntry) / ((std::fabs(fEntry) + std::fabs(f)) * 0.5 + 1.0) > 1.110223024625157e-12) {
    hkMessage(549, 49);
  }
  return 0;
}

}  // namespace

double znlpderivscore(double a, double b, double D, double eta, double logEta) {
  if (std::fabs(a) <= kTiny || std::fabs(b) <= kTiny) return 0.0;
  const double delta = b - a;
  // A change below about 1e-14 of a is taken as rounding and scores 0; otherwise e is |delta - eta
  // D| relative to |a| + |b|.
  const double e =
      std::fabs(delta) < 1.110223024625157e-14 * std::fabs(a) ? 0.0 : eta * std::fabs(delta / eta - D) / (std::fabs(a) + std::fabs(b));
  if (e >= eta) return 1.0;
  // A logarithmic scale: with eta 1e-8, e = 1e-8 gives 1, 1e-10 gives 0.75 and 1e-12 gives 0.5.
  if (e > 1.110223024625157e-16) return 1.0 - (std::log10(e) - logEta) / logEta;
  return 0.0;
}

int32_t znlpderivcheck(NlpState* state, int32_t mode, double* work) {
  NlpState& s = *state;
  // The factor is ln(10)/2, so eta is 10^(-digitsF/2): 16 digits give 1e-8.
  const double eta = s.digitsF > 0 ? zexp(-1.151292546497023 * s.digitsF) : 2.107342425544702e-08;
  const double logEta = std::log10(eta);
  const double fEntry = s.f;
  const int32_t n = s.n, m = s.m;
  copyX(s, s.pointWork3, s.x);
  int32_t rc = testPoint(s, eta);
  if (rc != 0) return closing(s, fEntry, false) != 0 ? -4 : rc;
  double* t = s.pointWork1;
  copyX(s, t, s.x);

  // The perturbed point, then the test point and the module there.
  perturb(s, t, eta);
  if (!evalFun(s)) {
    copyX(s, s.x, s.pointWork3);
    return -1;
  }
  const double b = s.f;
  // The next evaluation overwrites funcWork, so the perturbed values are saved first.
  if (mode == 1) std::memcpy(work, s.funcWork, 8 * static_cast<size_t>(m));
  copyX(s, s.x, t);
  if (!evalFun(s)) {
    copyX(s, s.x, s.pointWork3);
    return -2;
  }
  const double a = s.f;
  s.evalKind = 2;
  if (!ok(s, mode == 1 ? s.cbJac(&s) : s.cbGrd(&s))) {
    // Unlike the two failures above, this one still runs the closing evaluation, whose -4 would
    // replace the -3.
    rc = -3;
  } else if (mode == 0) {
    double D = 0.0;
    for (int32_t i = 0; i < n; ++i) D += s.grad[i] * direction(t[i]);
    if (znlpderivscore(a, b, D, eta, logEta) >= 0.75 && !warn(s, 47)) {
      copyX(s, s.x, s.pointWork3);
      return 0;
    }
  } else {
    // x is borrowed as the direction vector for the product; closing restores it. funcWork2 first
    // receives the predicted changes and is then overwritten by the scores.
    for (int32_t i = 0; i < n; ++i) s.x[i] = direction(t[i]);
    znlpwfmatvec(&s, s.x, s.funcWork2);
    bool warned = false;
    for (int32_t k = 0; k < m; ++k) {
      s.funcWork2[k] = znlpderivscore(s.funcWork[k], work[k], s.funcWork2[k], eta, logEta);
      if (!warned && s.funcWork2[k] >= 0.75) {
        warned = true;
        if (!warn(s, 47)) {
          copyX(s, s.x, s.pointWork3);
          return 0;
        }
      }
    }
  }
  const int32_t c = closing(s, fEntry, false);
  return c != 0 ? c : rc;
}

int32_t znlpnlcderivcheck(NlpState* state, double* scores, double* values) {
  NlpState& s = *state;
  if (s.hasNonlinear == 0 || s.nNonlinear <= 0) return 0;
  const double eta = kNlcEta;
  const double fEntry = s.f;
  const int32_t n = s.n, k = s.nNonlinear;
  copyX(s, s.pointWork3, s.x);
  int32_t rc = testPoint(s, eta) != 0 ? 1 : 0;
  if (rc == 0) {
    double* t = s.pointWork1;
    copyX(s, t, s.x);
    perturb(s, t, eta);
    if (!evalNlc(s)) {
      rc = -1;
    } else {
      // The leading nNonlinear elements of nlcJac are constraint values here; the derivatives are
      // in nlcJac2, one row of n per constraint.
      std::memcpy(values, s.nlcJac, 8 * static_cast<size_t>(k));
      copyX(s, s.x, t);
      if (!evalNlc(s)) {
        rc = -2;
      } else if (!ok(s, s.cbJacNlc(&s))) {
        rc = -3;
      } else {
        // The test point is no longer needed, so t is reused for the direction.
        for (int32_t j = 0; j < n; ++j) t[j] = direction(t[j]);
        bool warned = false;
        for (int32_t r = 0; r < k; ++r) {
          const double* row = s.nlcJac2 + static_cast<int64_t>(r) * n;
          double D = 0.0;
          for (int32_t j = 0; j < n; ++j) D += row[j] * t[j];
          scores[r] = znlpderivscore(s.nlcJac[r], values[r], D, eta, kNlcLogEta);
          // One warning covers the whole set, but the remaining constraints are still scored for
          // the caller.
          if (!warned && scores[r] >= 0.8) {
            warned = true;
            if (!warn(s, 48)) {
              copyX(s, s.x, s.pointWork3);
              return 0;
            }
          }
        }
      }
    }
  }
  const int32_t c = closing(s, fEntry, true);
  return c != 0 ? c : rc;
}
