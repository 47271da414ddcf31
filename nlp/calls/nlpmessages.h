// Message numbers of the optimization calls. Group 178: argument and set-up
// messages, whose first substitution argument is the call's name; group
// 179: this system's own notes.
#pragma once

#include <cstdint>

constexpr int32_t NLP_GROUP = 178;
constexpr int32_t NLP_GROUP_OWN = 179;

enum NlpMsg : int32_t {
  NLP_MSG_NOMEM = 1,
  NLP_MSG_FEWARGS = 130,
  NLP_MSG_FUN = 131,
  NLP_MSG_X0 = 132,
  NLP_MSG_PAR = 133,
  NLP_MSG_GRD = 134,
  NLP_MSG_FDDFUN = 135,
  NLP_MSG_FDDDER = 136,
  NLP_MSG_FDDNONE = 137,
  NLP_MSG_BLC = 138,
  NLP_MSG_OPT = 139,
  NLP_MSG_FEASMOVED = 142,
  NLP_MSG_INFEASIBLE = 143,
  NLP_MSG_HESNOGRD = 145,
  NLP_MSG_NFUNC = 146,
  NLP_MSG_FUNSHAPE = 148,
  NLP_MSG_FUNCOUNT = 149,
  NLP_MSG_MATSHAPE = 150,
  NLP_MSG_HESMISS = 151,
  NLP_MSG_MODFAIL = 152,
  NLP_MSG_TC = 153,
  NLP_MSG_ITER = 154,
  NLP_MSG_HESNLC = 155,
  NLP_MSG_BOUNDS = 156,
  NLP_MSG_LIN = 159,
  NLP_MSG_QUAMAT = 160,
  NLP_MSG_HESSNNZ = 163,
  NLP_MSG_TRIPLET = 164,
  NLP_MSG_HESSNNZBIG = 165,
  NLP_MSG_GRDSHAPE = 166,
  NLP_MSG_NLCNAME = 169,
  NLP_MSG_BLCWIDE = 172,
  NLP_MSG_RELATION = 173,
  NLP_MSG_NNLCNOMOD = 174,
  NLP_MSG_NNLCEQ = 175,
};

enum NlpMsgOwn : int32_t {
  NLP_MSG179_NOTECH = 620,   // the call's technique is not built
  NLP_MSG179_X0LONG = 621,   // x0 too long for packed storage
  NLP_MSG179_NOSTEP = 622,   // a step of the call (not its technique) is not built
  NLP_MSG179_RELAXED = 631,  // a feasible point only at a loosened tolerance
  NLP_MSG179_INFEASIBLE = 632,  // the final point breaks its constraints
  NLP_MSG179_INTERNAL = 633,    // the call ended at a failed internal check
  NLP_MSG179_WORKFILE = 634,    // the call ended at a failed scratch-file transfer
  NLP_MSG179_MODMISSING = 635,  // a module's missing value ended the run
  NLP_MSG179_QUALIN = 636,      // NLPQUA: a missing coefficient of the linear vector
  NLP_MSG179_QUAMAT = 637,      // NLPQUA: a missing element of the quadratic matrix
  NLP_MSG179_RESTARTFUN = 638,  // the objective failed at a restart point
  NLP_MSG179_RESTARTDER = 639,  // the derivatives failed at a restart point
};
