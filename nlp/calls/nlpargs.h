// The inputs of an optimization call: checked in order, one message for
// the first bad one, and recorded in the call's problem record.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Argument families and module layouts of znlpparseargs.
enum NlpArgFamily : int32_t {
  NLP_FAMILY_QUADNMS = 0,  // NLPQUA, NLPNMS
  NLP_FAMILY_GENERAL = 1,  // NLPCG, NLPDD, NLPQN, NLPVMC
  NLP_FAMILY_LSQ = 3,      // NLPLM, NLPHQN: three inputs at least
  NLP_FAMILY_NEWTON = 4,   // NLPTR, NLPNRA, NLPNRR
};

enum NlpArgLayout : int32_t {
  NLP_LAYOUT_QUA = 0,     // matrix, x0, opt, blc, tc, par, iteration, linear vector
  NLP_LAYOUT_NMS = 1,     // ... iteration, constraint module
  NLP_LAYOUT_GRD = 2,     // ... iteration, gradient module
  NLP_LAYOUT_NEWTON = 3,  // ... iteration, gradient, Hessian module
  NLP_LAYOUT_LSQ = 4,     // ... iteration, Jacobian module
  NLP_LAYOUT_QN = 5,      // ... iteration, gradient, constraint, constraint Jacobian module
};

// 0, RC_BADSHAPE for a malformed input or RC_NOHANDLER for a module not
// found, after one message of group 178 (call name first).
int32_t znlpparseargs(NlpProblem* problem, ValueDesc** args, int32_t nargs, int32_t family, int32_t layout);
