// The start of a technique's second-order model over the free space of the
// active set, and the directions taken from it.
//
// Forms of the kept matrix: 0 the inverse, 1 the L D L' factor, 2 the
// Cholesky factor (stored-Hessian cases 1 and 2).
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Mode 2: brings H (nPacked doubles) to the order r of the reduced space,
// scales it to unit diagonal when scaled is set, and puts it into form.
// Other modes: the full-space start, the default diagonal (given 0, from
// par10 or the gradient) or the given matrix plus ridge. 0, or non-zero
// when the factor or inverse cannot be formed; a form outside 0..2 ends the
// step.
int32_t ZNLPHIN(NlpState* state, int32_t mode, int32_t given, int32_t scaled, int32_t form, double* H);

// The quasi-Newton direction -A^-1 g over the reduced space into d (mode
// positive: with the factor of case hcase and order k; negative: factor
// holds the packed inverse; 0: steepest descent), expanded to n values in
// out. permute: the factor is in the pivot order intWork1. 0, or -5 when
// the solve failed and d is the steepest-descent direction.
int32_t znlpqnstep(NlpState* state, int32_t mode, int32_t permute, int32_t hcase, int32_t k, double* d, double* out,
                   const double* factor);

// The Newton direction: d = rhs solved with the factor (solve set) or rhs
// itself, unscaled, expanded into direction. 0, or -5 when the solve failed
// and d is rhs.
int32_t znlpnewtstep(NlpState* state, int32_t solve, int32_t permute, int32_t hcase, int32_t k, double* d,
                     const double* rhs, const double* factor);
