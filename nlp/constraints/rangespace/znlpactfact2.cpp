/*
 * Estimates the multipliers of the held bounds and accepted rows from the range-space factor, or
 * passes the call on when there is none. The row multipliers are solved first, because a bound's
 * value is what remains of v once the rows' share is taken out. conWork4 holds the transformed
 * vector and is then reused as the row buffer, so the two stages cannot be interleaved.
 */
#include "nlp/constraints/rangespace/znlpactfact2.h"

#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/rangespace/rangerows.h"
#include "nlp/constraints/znlpactive.h"
#include "nlp/nlpstate.h"

namespace {
constexpr double kTiny = 2.2250738585072014e-308;
}  // namespace

int32_t znlpactfact2(NlpState* s, int32_t /*mode*/, const double* v, double* out) {
  if (s->rFactor == nullptr) {
    znlpactmult(s, 0, v, out);
    return 0;
  }
  if (s->hasBounds == 0 && s->hasLinear == 0) znlpabort(HK_END_INTERNAL);
  const int32_t n = s->n, nBc = s->activeCount2, m = n - nBc, k = s->activeCount1;
  const int32_t* idx = s->activeIdx;
  double* lam = out + nBc;
  if (k > 0) {
    // Q L^-1 v_F, then the back substitution with R (column j at j(j+1)/2,
    // its diagonal last).
    double* t = s->conWork4;
    for (int32_t i = 0; i < m; ++i) t[i] = v[idx[i]];
    rangeTransform(s, s->rangeFactor, t, m);
    RangeRows rows(s);
    for (int32_t i = 0; i < k; ++i) {
      const double* q = rows.read(i, s->rowScratch);
      double c = 0.0;
      for (int32_t l = 0; l < m; ++l) c += q[l] * t[l];
      lam[i] = c;
    }
    const double* R = s->rFactor;
    // Solved in place from the last row up: for k = 2, lam[1] = c1 / R[2] and then lam[0] = (c0 -
    // R[1] * lam[1]) / R[0].
    for (int64_t i = int64_t{k} - 1; i >= 0; --i) {
      double sum = lam[i];
      for (int64_t j = i + 1; j < k; ++j) sum -= R[j * (j + 1) / 2 + i] * lam[j];
      const double diag = R[i * (i + 1) / 2 + i];
      if (std::fabs(diag) <= kTiny) znlpabort(HK_END_INTERNAL);
      lam[i] = sum / diag;
    }
  }
  for (int32_t q = 0; q < nBc; ++q) out[q] = v[idx[m + q]];
  if (nBc > 0 && k > 0) {
    double* a = s->conWork4;
    for (int32_t i = 0; i < k; ++i) {
      s->cbConRow(s, s->conIdx[i], a);
      for (int32_t q = 0; q < nBc; ++q) out[q] -= lam[i] * a[idx[m + q]];
    }
  }
  for (int32_t q = 0; q < nBc; ++q) {
    if (s->boundStatus[idx[m + q]] < 0) out[q] = -out[q];
  }
  return 0;
}
