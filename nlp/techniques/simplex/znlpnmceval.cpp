// The evaluation of the constrained simplex: f and every constraint as
// rows that must be non-negative, in a fixed order (nonlinear rows, bound
// rows, linear rows with equalities twice, negated nonlinear equalities),
// then f and the largest violation.
#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/techniques/simplex/znlpnmc.h"

int32_t znlpnmceval(NlpState* s) {
  const int32_t n = s->n, M = s->nConstraints;
  double* c = s->nlcJac;
  for (int32_t k = 0; k < M + 2; ++k) c[k] = 0.0;
  s->evalKind = 1;
  if (s->cbFun(s) != 0 || !(s->lastStatus == 0)) return -1;
  if (s->cbNlc != nullptr && (s->cbNlc(s) != 0 || !(s->lastStatus == 0))) return -1;
  int64_t k = s->nNonlinear;
  auto put = [&](double v) {
    if (k < M) c[k] = v;
    ++k;
  };
  if (s->hasBounds != 0) {
    for (int32_t i = 0; i < n; ++i) {
      if (s->lowerBound[i] > -1.7976931348623157e308) put(s->x[i] - s->lowerBound[i]);
      if (s->upperBound[i] < 1.7976931348623157e308) put(s->upperBound[i] - s->x[i]);
    }
  }
  if (s->hasLinear != 0) {
    double* row = s->conWork4;
    for (int32_t r = 0; r < s->nLinear; ++r) {
      s->cbConRow(s, r, row);
      double v = -s->linRhs[r];
      for (int32_t i = 0; i < n; ++i) v += row[i] * s->x[i];
      put(v);
      if (r < s->nLinearEq) put(-v);
    }
  }
  for (int32_t j = 0; j < s->nNonlinearEq; ++j) put(-c[j]);
  if (k != M) znlpabort(HK_END_INTERNAL);
  double viol = 0.0;
  for (int32_t j = 0; j < M; ++j) viol = std::fmax(viol, -c[j]);
  c[M] = s->f;
  c[M + 1] = viol;
  return 0;
}
