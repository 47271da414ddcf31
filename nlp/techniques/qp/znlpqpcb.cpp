/*
 * Evaluates the quadratic model from a matrix held as a packed lower triangle, with element (i,
 * j), j <= i, at tri(i) + j. The function and gradient callbacks read hessStore, so it must
 * already hold B, not L, when they run; the Hessian callback rebuilds it from the saved factor.
 * The linear part is read straight from nlcWork1, which must keep its values for the whole
 * subproblem.
 */
#include "nlp/techniques/qp/znlpqpcb.h"

#include <cstring>

namespace {

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

void gradient(NlpState& s) {
  const int32_t nq = s.n;
  const double* z = s.x;
  const double* B = s.hessStore;
  double* g = s.grad;
  if (s.quaLinear != 0) {
    std::memcpy(g, s.nlcWork1, sizeof(double) * static_cast<size_t>(nq));
  } else {
    std::memset(g, 0, sizeof(double) * static_cast<size_t>(nq));
  }
  // Only the lower triangle is stored, so each off-diagonal element serves both g[i] and g[j].
  // Leaving out the last index keeps xi's gradient at its linear term.
  for (int32_t i = 0; i + 1 < nq; ++i) {
    const double* row = B + tri(i);
    for (int32_t j = 0; j < i; ++j) {
      g[i] += z[j] * row[j];
      g[j] += z[i] * row[j];
    }
    g[i] += z[i] * row[i];
  }
}

}  // namespace

void znlpqpllt(int32_t m, double* L) {
  for (int32_t i = m - 1; i >= 0; --i) {
    double* ri = L + tri(i);
    for (int32_t j = i; j >= 0; --j) {
      const double* rj = L + tri(j);
      double sum = 0.0;
      for (int32_t k = 0; k <= j; ++k) sum += ri[k] * rj[k];
      ri[j] = sum;
    }
  }
}

int32_t znlpqpfun(NlpState* state) {
  NlpState& s = *state;
  const int32_t nq = s.n;
  const double* z = s.x;
  const double* B = s.hessStore;
  double v = s.quaConstant;
  if (s.quaLinear != 0) {
    for (int32_t j = 0; j < nq; ++j) v += s.nlcWork1[j] * z[j];
  }
  for (int32_t i = 0; i + 1 < nq; ++i) {
    const double* row = B + tri(i);
    for (int32_t j = 0; j < i; ++j) v += z[i] * z[j] * row[j];
    v += 0.5 * z[i] * z[i] * row[i];
  }
  s.f = v;
  s.lastStatus = 0.0;
  return 0;
}

int32_t znlpqpgrad(NlpState* state) {
  NlpState& s = *state;
  gradient(s);
  s.lastStatus = 0.0;
  return 0;
}

int32_t znlpqphess(NlpState* state) {
  NlpState& s = *state;
  const int32_t nq = s.n;
  const auto* head = static_cast<const SqpRecordHead*>(s.techRec);
  const int64_t lenL = tri(nq - 1);
  std::memcpy(s.hessStore, head->factorSave, sizeof(double) * static_cast<size_t>(lenL));
  std::memset(s.hessStore + lenL, 0, sizeof(double) * static_cast<size_t>(nq));
  // The copy must precede znlpqpllt, which overwrites L with B in hessStore; gradient comes last
  // because it needs B.
  std::memcpy(s.hessFactor, s.hessStore, sizeof(double) * static_cast<size_t>(tri(nq)));
  znlpqpllt(nq - 1, s.hessStore);
  gradient(s);
  s.lastStatus = 0.0;
  return 0;
}
