// What the quasi-Newton family shares: the start matrix of its Hessian
// approximation over the active set, and the direction it gives.
//
// The forms a technique keeps (form argument): 0 the inverse, 1 the packed
// L D L' factor (stored-Hessian case 1), 2 the packed Cholesky factor
// (case 2). The reduced dimension is r = n - activeCount2 - activeCount1.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Mode 2 brings H to order r over the active set, scales it to a unit
// diagonal when scaled is set (into scaleVec) and converts it to the form;
// any other mode builds the full-space start in H: the given Hessian with
// ridge added to its diagonal (given != 0), else a diagonal of par10 +
// ridge, or, with par10 missing, min(100, max(0.01, 0.2 max |g_j|)) +
// ridge. 0, or non-zero when the factor or inverse cannot be formed. A
// form outside 0..2 is an internal error.
int32_t znlphin(NlpState* state, int32_t mode, int32_t given, int32_t scaled, int32_t form, double* H);

// The direction -A^-1 g over the reduced space into d (r values) and, with
// zeros at the held variables, into out (n values): mode > 0 solves with
// the factor of case hcase and order k, mode < 0 multiplies by the packed
// inverse of order k, mode 0 takes the steepest descent. permute applies
// hessPerm around the solve or product. 0, or -5 when the solve failed and
// the steepest descent was taken.
int32_t znlpqnstep(NlpState* state, int32_t mode, int32_t permute, int32_t hcase, int32_t k, double* d, double* out,
                   double* factor);
