// The constraint check of a point: bounds, linear rows and nonlinear
// constraints at the feasibility tolerance; in update mode also the active
// data: boundStatus, the active constraints in conIdx (linear equalities,
// nonlinear equalities, active linear inequalities, active nonlinear
// inequalities), activeCount1, activeCount2, nActiveNlc and maxConViol.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The working feasibility tolerance par3 * 10^k (par3 multiplied by 10, k
// times; par3 itself for k <= 0).
inline double znlpfeastol(const NlpState* s, int32_t k) {
  double tol = s->par3;
  for (int32_t i = 0; i < k; ++i) tol *= 10.0;
  return tol;
}

// Tests x against the constraints at tolerance znlpfeastol(s, k), the
// nonlinear ones only when withNlc is set; update non-zero also sets the
// active data. 0 when nothing is violated (or there are no constraints),
// -1 otherwise.
int32_t znlpconviol(NlpState* s, int32_t update, int32_t withNlc, int32_t k);
