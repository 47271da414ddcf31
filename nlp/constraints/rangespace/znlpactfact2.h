// Multiplier estimates of the active set for a vector v (usually the
// gradient): one value per held variable, in activeIdx order from the first
// held position, then one per accepted row, in conIdx order.
#pragma once

#include <cstdint>

struct NlpState;

// Works on the range-space factor while rFactor is set: the row multipliers
// solve R lambda = Q L^-1 v_F (L the factor the rows were transformed by,
// rangeFactor), and a held variable j gets v_j - sum_i lambda_i a_ij,
// negated at an upper bound. Without it the null-space factor answers
// (znlpactmult). mode is 0; the result is 0. Ends the step with an
// internal error when the state has no constraints it could hold.
int32_t znlpactfact2(NlpState* state, int32_t mode, const double* v, double* out);
