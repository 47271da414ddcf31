// Checks of the user's derivative modules against a difference quotient
// along one direction through a test point, before the technique starts.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Mode 0 checks the gradient module, mode 1 the least-squares Jacobian
// module (work receives the m function values at the perturbed point).
// 0 checked (a poor score only warns), 1 or 2 no test point, -1 / -2 a
// failed evaluation at the perturbed / test point, -3 the module failed,
// -4 the closing evaluation at x failed.
int32_t znlpderivcheck(NlpState* state, int32_t mode, double* work);

// The nonlinear-constraint Jacobian module: scores and the constraint
// values at the perturbed point go to the caller's vectors (nNonlinear
// each). Results as above; 1 for either failure to build the test point.
int32_t znlpnlcderivcheck(NlpState* state, double* scores, double* values);

// The disagreement score of one function from its values a at the test
// point and b at the perturbed one and the predicted change D per unit of
// eta: about 0 for agreement to full precision, 1 beyond half of it.
double znlpderivscore(double a, double b, double D, double eta, double logEta);
