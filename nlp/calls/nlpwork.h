// The work arrays of a call, sized from its counts before anything is
// taken, and the set-up steps the drivers share: the finite-difference
// word, the Hessian module's matrix file, NLPQUA's run and NLPFEA's inputs.
#pragma once

#include <cstdint>

#include "nlp/calls/nlpcall.h"
#include "nlp/nlpstate.h"

enum NlpWorkFamily : int32_t {
  NLP_WORK_GRADIENT = 0,  // NLPCG, NLPQN, NLPDD
  NLP_WORK_NEWTON = 1,    // NLPTR, NLPNRA, NLPNRR
  NLP_WORK_LSQ = 2,       // NLPLM, NLPHQN
  NLP_WORK_NMS = 3,
  NLP_WORK_VMCWD = 4,
  NLP_WORK_FEA = 5,
  NLP_WORK_QUA = 6,       // after the Hessian storage is known
};

enum NlpFdFamily : int32_t {
  NLP_FD_GRADIENT = 0,
  NLP_FD_VMCWD = 1,
  NLP_FD_NEWTON = 2,
  NLP_FD_LSQ = 3,
};

// The finite-difference word of a family: d is opt[8] mod 10 (0 forward);
// the flags say which modules were given and whether a Hessian is wanted.
int32_t znlpfdflags(int32_t family, int32_t d, bool grd, bool nlcNoJac, bool wantHessian, bool hes);

// The work arrays of the family, from the state's counts and nnz, the
// coefficients of the linear rows. 0, or 1 when a size passes the 32-bit
// element counts or memory is refused (nothing is taken then).
int32_t znlpwork(NlpCall& call, int32_t family, int32_t nnz);

// The element counts that znlpwork would take, without taking them; false
// when one of them cannot be held.
bool znlpworkfits(const NlpState& state, int32_t family, int32_t nnz);

// The Newton calls' Hessian module of triplets: its matrix at x0 to the
// matrix file. 0 to go on, else the call's code.
int32_t znlphessfile(NlpCall& call);

// NLPQUA after its frame: the constraints, the matrix file and the rest.
int32_t znlpquarun(NlpCall& call);

// NLPFEA's inputs (x0, blc, par): RC_OK or RC_BADSHAPE after a message.
int32_t znlpfeaargs(NlpProblem& problem, ValueDesc** args, int32_t nargs);
// NLPFEA's par: the feasibility tolerance and the step bound.
void znlpfeapar(NlpState& state, const NlpProblem& problem);
