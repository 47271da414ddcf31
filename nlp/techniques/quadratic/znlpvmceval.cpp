// VMCWD's evaluations at x, the constraint values and rows in the
// technique's order, and the vector printer of its console trace.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "host/hktextdev.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/techniques/quadratic/znlpvmcwd.h"
#include "support/numeric/zpow.h"

namespace {

// A bound at or beyond this magnitude counts as absent and gets no constraint row.
constexpr double kNoBound = 1.7976931348623157e308;
constexpr double kStepMin = 1.110223024625157e-16;

// A callback can fail through its return code or by leaving lastStatus nonzero, so both are
// tested.
bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }

VmcwdRecord& rec(NlpState& s) { return *static_cast<VmcwdRecord*>(s.techRec); }

// The row is fetched into conWork4, whose previous content is lost.
double rowValue(NlpState& s, int32_t r) {
  double* a = s.conWork4;
  s.cbConRow(&s, r, a);
  double v = 0.0;
  for (int32_t j = 0; j < s.n; ++j) v += a[j] * s.x[j];
  return v - s.linRhs[r];
}

// The forward-difference Jacobian of the nonlinear constraints into
// nlcJac2 (nNonlinear rows of n), each column from one perturbed
// evaluation; after a failed column the step is halved and all columns
// are made again.
int32_t jacobian(NlpState& s) {
  // The driver always installs the constraint callback; differencing the
  // objective instead would give a zero Jacobian.
  if (s.cbNlc == nullptr) znlpabort(HK_END_INTERNAL);
  const int32_t n = s.n, mc = s.nNonlinear;
  double* J = s.nlcJac2;
  const double* c = s.nlcJac;
  // The step is the square root of the relative precision 10^-digitsF: digitsF = 8 gives h = 1e-4.
  // Without digits it is the square root of 2^-52.
  double h = s.digitsF > 0.0 ? std::sqrt(zexp(-2.302585092994046 * s.digitsF)) : 1.490116119384766e-08;
  for (;;) {
    s.evalKind = 1;
    if (failed(s, s.cbNlc(&s))) return -2;
    // The base value c[i] is parked in all n entries of row i, because the perturbed calls below
    // overwrite nlcJac.
    for (int32_t i = 0; i < mc; ++i)
      for (int32_t j = 0; j < n; ++j) J[static_cast<int64_t>(i) * n + j] = c[i];
    bool columnFailed = false;
    for (int32_t j = 0; j < n && !columnFailed; ++j) {
      const double xj = s.x[j];
      // The step is relative only for |x| above 1: with h = 1e-4, x = 100 moves by 0.01 and x =
      // 0.5 by 1e-4.
      const double delta = std::max(h, std::fabs(xj) * h);
      s.x[j] = xj + delta;
      s.evalKind = 1;
      const int32_t rc = s.cbNlc(&s);
      // x is restored before rc is looked at, so a failed column leaves the point unperturbed.
      s.x[j] = xj;
      if (rc != 0) {
        columnFailed = true;
        break;
      }
      for (int32_t i = 0; i < mc; ++i) {
        // The entry still holds the base value here and is replaced by the difference quotient.
        double& e = J[static_cast<int64_t>(i) * n + j];
        e = (c[i] - e) / delta;
      }
    }
    // By now nlcJac holds the values of the last perturbed point, so conVal has to be filled
    // before the derivatives are made.
    if (!columnFailed) return s.lastStatus != 0.0 ? -2 : 0;
    if (h < kStepMin) return -2;
    h *= 0.5;
  }
}

}  // namespace

// Fills conVal with the equalities first, then the inequalities, each group ordered nonlinear,
// linear, bounds. znlpvmcrow decodes its index by the same order, so the two must change together.
// Inequalities are written as value >= 0.
int32_t znlpvmccon(NlpState* state) {
  NlpState& s = *state;
  VmcwdRecord& r = rec(s);
  if (s.hasNonlinear != 0 && s.cbNlc != nullptr && failed(s, s.cbNlc(&s))) return -1;
  const int32_t n = s.n;
  // hadLinear keeps the caller's setting, since the run sets hasLinear to 1 for its own use.
  const bool lin = r.hadLinear != 0, bnd = s.hasBounds != 0;
  double* c = r.conVal;
  int32_t k = 0;
  for (int32_t i = 0; i < s.nNonlinearEq; ++i) c[k++] = s.nlcJac[i];
  if (lin) {
    for (int32_t row = 0; row < s.nLinearEq; ++row) c[k++] = rowValue(s, row);
  }
  if (bnd) {
    for (int32_t j = 0; j < n; ++j) {
      // Status 2 makes a bound pair one equality row, which the inequality loop below then skips.
      if (s.boundStatus[j] == 2) c[k++] = s.x[j] - s.lowerBound[j];
    }
  }
  if (k != s.nEquality) znlpabort(HK_END_INTERNAL);
  for (int32_t i = s.nNonlinearEq; i < s.nNonlinear; ++i) c[k++] = s.nlcJac[i];
  if (lin) {
    for (int32_t row = s.nLinearEq; row < s.nLinear; ++row) c[k++] = rowValue(s, row);
  }
  if (bnd) {
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] == 2) continue;
      if (s.lowerBound[j] > -kNoBound) c[k++] = s.x[j] - s.lowerBound[j];
      if (s.upperBound[j] < kNoBound) c[k++] = s.upperBound[j] - s.x[j];
    }
  }
  if (k != s.nConstraints) znlpabort(HK_END_INTERNAL);
  return 0;
}

// Values without derivatives, enough for a trial point of the search; the accepted point gets
// znlpvmcderiv afterwards.
int32_t znlpvmcvalues(NlpState* state) {
  NlpState& s = *state;
  s.evalKind = 1;
  if (failed(s, s.cbFun(&s))) return -1;
  return znlpvmccon(&s) != 0 ? -1 : 0;
}

// Returns -2 on failure, where the value routines return -1, so that the run can end with a
// different status.
int32_t znlpvmcderiv(NlpState* state) {
  NlpState& s = *state;
  s.evalKind = 2;
  if (failed(s, s.cbGrd(&s))) return -2;
  if (s.hasNonlinear == 0) return 0;
  return jacobian(s);
}

int32_t znlpvmceval(NlpState* state) {
  NlpState& s = *state;
  s.evalKind = 1;
  if (failed(s, s.cbFun(&s))) return -1;
  if (znlpvmccon(&s) != 0 || s.lastStatus != 0.0) return -1;
  return znlpvmcderiv(&s);
}

// out needs n + 1 entries: the gradient of constraint i, then its value from conVal, which must
// belong to the current x.
void znlpvmcrow(NlpState* state, int32_t i, double* out) {
  NlpState& s = *state;
  VmcwdRecord& r = rec(s);
  const int32_t n = s.n;
  std::fill(out, out + n + 1, 0.0);
  const double cv = r.conVal[i];
  const int32_t nnlceq = s.nNonlinearEq, nnlcineq = s.nNonlinear - s.nNonlinearEq;
  const int32_t linEq = r.hadLinear != 0 ? s.nLinearEq : 0;
  const int32_t linIneq = r.hadLinear != 0 ? s.nLinear - s.nLinearEq : 0;
  if (i < s.nEquality) {
    out[n] = cv;
    if (i < nnlceq) {
      std::memcpy(out, s.nlcJac2 + static_cast<int64_t>(i) * n, sizeof(double) * static_cast<size_t>(n));
      return;
    }
    if (i < nnlceq + linEq) {
      s.cbConRow(&s, i - nnlceq, out);
      return;
    }
    int32_t k = i - nnlceq - linEq;
    for (int32_t j = 0; j < n; ++j) {
      // k falls only at fixed variables: with k = 1 and statuses 2, 0, 2 the third variable is
      // chosen.
      if (s.boundStatus[j] == 2 && k-- == 0) {
        out[j] = 1.0;
        return;
      }
    }
    znlpabort(HK_END_INTERNAL);
  }
  // An inequality passes on only its violation: -0.3 stays -0.3, while 2 becomes 0.
  out[n] = std::min(cv, 0.0);
  int32_t t = i - s.nEquality;
  if (t < nnlcineq) {
    std::memcpy(out, s.nlcJac2 + static_cast<int64_t>(nnlceq + t) * n, sizeof(double) * static_cast<size_t>(n));
    return;
  }
  t -= nnlcineq;
  if (t < linIneq) {
    s.cbConRow(&s, s.nLinearEq + t, out);
    return;
  }
  t -= linIneq;
  if (s.hasBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] == 2) continue;
      // Lower comes before upper, as in znlpvmccon. An absent bound does not use up a count,
      // because t-- runs only after the first test holds.
      if (s.lowerBound[j] > -kNoBound && t-- == 0) {
        out[j] = 1.0;
        return;
      }
      if (s.upperBound[j] < kNoBound && t-- == 0) {
        out[j] = -1.0;
        return;
      }
    }
  }
  znlpabort(HK_END_INTERNAL);
}

void znlpvmcprtvec(const char* title, int32_t, int32_t k, const double* v) {
  hkPrintf("%n %s", title);
  int32_t i = 0;
  // Full lines of five come first, then the rest: k = 7 prints five and two, k = 5 skips the
  // second part.
  for (; i + 5 <= k; i += 5) {
    hkTextDevCall4(" ", 1, 5, 0);
    for (int32_t j = i; j < i + 5; ++j) hkPrintNum(0, v[j], 11, 4);
    hkPrintLineEnd(0);
    hkPrintLineEnd(0);
  }
  if (i < k) {
    hkTextDevCall4(" ", 1, 5, 0);
    for (int32_t j = i; j < k; ++j) hkPrintNum(0, v[j], 11, 4);
    hkPrintLineEnd(0);
  }
  hkPrintLineEnd(0);
}
