// The evaluation and Lagrangian kernels of the quasi-Newton technique
// under nonlinear constraints: the constraint values in the technique's
// order, the merit and the largest violation, the gradient row of one
// constraint, and the Lagrangian quantities after a QP.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/techniques/qnnlc/znlpqnnlc.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

QnlcRecord& recOf(NlpState* s) { return *static_cast<QnlcRecord*>(s->techRec); }
const QnlcRecord& recOf(const NlpState* s) { return *static_cast<const QnlcRecord*>(s->techRec); }

bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }

// a_k'x - b_k of linear row k, the row fetched into the row buffer.
double linValue(NlpState& s, int32_t k) {
  double* a = s.conWork4;
  s.cbConRow(&s, k, a);
  double ax = 0.0;
  for (int32_t j = 0; j < s.n; ++j) ax += a[j] * s.x[j];
  return ax - s.linRhs[k];
}

}  // namespace

double znlpqncmerit(const NlpState* state, double f, const double* c) {
  const QnlcRecord& r = recOf(state);
  const int32_t m = state->nConstraints, me = state->nEquality;
  double w = f;
  for (int32_t i = 0; i < me; ++i) w += r.penWeight[i] * std::fabs(c[i]);
  for (int32_t i = me; i < m; ++i) {
    if (c[i] < 0.0) w -= r.penWeight[i] * c[i];
  }
  return w;
}

double znlpqncviol(const NlpState* state, const double* c) {
  const int32_t m = state->nConstraints, me = state->nEquality;
  double v = 0.0;
  for (int32_t i = 0; i < me; ++i) v = std::fmax(v, std::fabs(c[i]));
  for (int32_t i = me; i < m; ++i) v = std::fmax(v, -c[i]);
  return v;
}

int32_t znlpqnccon(NlpState* state) {
  NlpState& s = *state;
  QnlcRecord& r = recOf(state);
  if (r.hadNonlinear != 0 && s.cbNlc != nullptr && failed(s, s.cbNlc(&s))) return -1;
  double* c = r.conVal;
  const int32_t n = s.n, nnlc = s.nNonlinear, nnlceq = s.nNonlinearEq;
  int32_t k = 0;
  if (r.hadNonlinear != 0) {
    for (int32_t i = 0; i < nnlceq; ++i) c[k++] = s.nlcJac[i];
  }
  if (r.hadLinear != 0) {
    for (int32_t i = 0; i < s.nLinearEq; ++i) c[k++] = linValue(s, i);
  }
  if (r.hadBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] == 2) c[k++] = s.x[j] - s.lowerBound[j];
    }
  }
  if (k != s.nEquality) znlpabort(HK_END_INTERNAL);
  if (r.hadNonlinear != 0) {
    for (int32_t i = nnlceq; i < nnlc; ++i) c[k++] = s.nlcJac[i];
  }
  if (r.hadLinear != 0) {
    for (int32_t i = s.nLinearEq; i < s.nLinear; ++i) c[k++] = linValue(s, i);
  }
  if (r.hadBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] == 2) continue;
      if (s.lowerBound[j] > -kBig) c[k++] = s.x[j] - s.lowerBound[j];
      if (s.upperBound[j] < kBig) c[k++] = s.upperBound[j] - s.x[j];
    }
  }
  if (k != s.nConstraints) znlpabort(HK_END_INTERNAL);
  return 0;
}

namespace {

// Steps 1 to 3 of the evaluation: f, the constraint values and the merit.
int32_t values(NlpState& s) {
  s.evalKind = 1;
  if (failed(s, s.cbFun(&s))) return -1;
  if (znlpqnccon(&s) != 0) return -1;
  QnlcRecord& r = recOf(&s);
  r.merit = znlpqncmerit(&s, s.f, r.conVal);
  return 0;
}

int32_t derivatives(NlpState& s) {
  s.evalKind = 2;
  if (failed(s, s.cbGrd(&s))) return -2;
  if (s.hasNonlinear != 0 && s.cbJacNlc != nullptr && failed(s, s.cbJacNlc(&s))) return -2;
  return 0;
}

}  // namespace

int32_t znlpqnceval(NlpState* state) {
  if (int32_t rc = values(*state); rc != 0) return rc;
  return derivatives(*state);
}

// The callbacks of this system evaluate a derivative without a preceding
// objective evaluation, so no value comes first.
int32_t znlpqncderiv(NlpState* state) { return derivatives(*state); }

void znlpqncrow(NlpState* state, int32_t i, double* out) {
  NlpState& s = *state;
  const QnlcRecord& r = recOf(state);
  const int32_t n = s.n, me = s.nEquality, m = s.nConstraints;
  for (int32_t j = 0; j <= n; ++j) out[j] = 0.0;
  if (i < 0 || i >= m) znlpabort(HK_END_INTERNAL);
  const double c = r.conVal[i];
  out[n] = i < me ? c : std::fmin(c, 0.0);
  const int32_t nnlceq = r.hadNonlinear != 0 ? s.nNonlinearEq : 0;
  const int32_t nnlcineq = r.hadNonlinear != 0 ? s.nNonlinear - s.nNonlinearEq : 0;
  const int32_t linEq = r.hadLinear != 0 ? s.nLinearEq : 0;
  const int32_t linIneq = r.hadLinear != 0 ? s.nLinear - s.nLinearEq : 0;
  auto jac = [&](int32_t row) {
    std::memcpy(out, s.nlcJac2 + static_cast<int64_t>(row) * n, 8 * static_cast<size_t>(n));
  };
  auto lin = [&](int32_t row) {
    s.cbConRow(&s, row, out);
    out[n] = i < me ? c : std::fmin(c, 0.0);
  };
  int32_t k = i;
  if (i < me) {
    if (k < nnlceq) return jac(k);
    k -= nnlceq;
    if (k < linEq) return lin(k);
    k -= linEq;
    // The k-th fixed parameter.
    if (r.hadBounds != 0) {
      for (int32_t j = 0; j < n; ++j) {
        if (s.boundStatus[j] == 2 && k-- == 0) {
          out[j] = 1.0;
          return;
        }
      }
    }
    znlpabort(HK_END_INTERNAL);
  }
  k -= me;
  if (k < nnlcineq) return jac(nnlceq + k);
  k -= nnlcineq;
  if (k < linIneq) return lin(linEq + k);
  k -= linIneq;
  // The k-th finite bound of the parameters that are not fixed.
  if (r.hadBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] == 2) continue;
      if (s.lowerBound[j] > -kBig && k-- == 0) {
        out[j] = 1.0;
        return;
      }
      if (s.upperBound[j] < kBig && k-- == 0) {
        out[j] = -1.0;
        return;
      }
    }
  }
  znlpabort(HK_END_INTERNAL);
}

void znlpqnclagr(NlpState* state, double* gd) {
  NlpState& s = *state;
  QnlcRecord& r = recOf(state);
  const int32_t n = s.n, m = s.nConstraints;
  const double* d = r.qpZ;
  const double* lam = r.mult;
  double sum = 0.0;
  for (int32_t j = 0; j < n; ++j) sum += d[j] * s.grad[j];
  *gd = sum;
  // The predicted reduction that the monitor's GCONV and FCONV2 tests
  // read: the objective's along d as well as the constraints' terms, so
  // that an iterate with no constraint active does not pass for optimal.
  double slope = std::fabs(sum), lag = s.f;
  for (int32_t i = 0; i < m; ++i) {
    slope += std::fabs(lam[i] * r.conVal[i]);
    lag -= lam[i] * r.conVal[i];
  }
  s.slope = slope;
  s.lagVal = lag;
  double* lg = s.nlcWork2;
  std::memcpy(lg, s.grad, 8 * static_cast<size_t>(n));
  double* a = s.pointWork1;
  for (int32_t i = 0; i < m; ++i) {
    if (lam[i] == 0.0) continue;
    znlpqncrow(&s, i, a);
    for (int32_t j = 0; j < n; ++j) lg[j] -= lam[i] * a[j];
  }
  double big = 0.0, gbig = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    big = std::fmax(big, std::fabs(lg[j]));
    gbig = std::fmax(gbig, std::fabs(s.grad[j]));
  }
  s.lagGradMax = big;
  s.maxProjGrad = gbig;
  s.maxConViol = znlpqncviol(&s, r.conVal);
}
