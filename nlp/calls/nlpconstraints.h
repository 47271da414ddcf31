// The constraints of a call: the boundary rows and the linear rows of blc
// and the nonlinear count of opt, counted first (to size the work arrays)
// and then filled into the bound vectors and compressed rows.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// form 1 is NLPNMS, every other value the other calls. Counts the
// constraints and sets the presence flags; *nnz receives the coefficients
// of the rows of two or more parameters. 0, or -1 after (178,173).
int32_t znlpconsetup(NlpState* state, int32_t form, int32_t* nnz);

// Fills lowerBound, upperBound, boundStatus and the compressed rows (the
// driver has allocated them from the counts) and settles the counts.
void znlpblcsetup(NlpState* state, int32_t form);

// The largest double: the bound of a parameter without one.
constexpr double NLP_NO_BOUND = 1.7976931348623157e308;
