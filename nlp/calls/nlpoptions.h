// The opt, par and tc vectors of a call turned into the optimizer's
// settings: defaults by technique and form first, then every position the
// user gave (present, and not missing, infinite or NaN).
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// form 0 NLPNMS, 1 the general calls, 2 the least-squares calls.
void znlpsetopt(NlpState* state, int32_t form);
// form 0 NLPNMS, 1 NLPCG, any other value the rest.
void znlpsetpar(NlpState* state, int32_t form);
// form 0 NLPNMS, 1 NLPCG, 2 the rest.
void znlpsettc(NlpState* state, int32_t form);

// The digits of a double, the default of the objective's and the
// constraints' digits.
constexpr double NLP_DOUBLE_DIGITS = 15.653559774527022;
