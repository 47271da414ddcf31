// The hybrid quasi-Newton least-squares technique (NLPHQN): a line-search
// method that keeps two factored models of the Hessian, the Gauss-Newton
// matrix G = J'J of the current point and a quasi-Newton matrix B updated
// with secant pairs, and chooses between them after every iteration by the
// rule of OPT_VARIANT.
//
// Storage: G in hessStore (reduced into hessStore3 under linear
// constraints), B in hessStore2, both factored over the free space; the
// work area techWork holds T0 (the reduced work of the direction solves)
// and T1 (the alternative direction).
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The technique; the code of the monitor call that ended the run.
int32_t znlphyquan(NlpState* state);

// The models at x after a (re)start: objective and G, a feasible point and
// its active set, B started (from G while *init is 1; *init is cleared when
// that start does not factor) and factored, G reduced and factored (*fail
// set when it cannot be). 0, -1 objective failed or no ridge below 2^30
// makes B factorable, -2 derivatives failed, -6 feasible point failed.
int32_t znlphqeval(NlpState* state, int32_t withFun, int32_t* init, int32_t* fail);

// The models at an accepted point: G and the gradient, the active set
// updated with B, G reduced and factored (*fail set when it cannot be).
// 0, -1 objective, -2 derivatives.
int32_t znlphqderiv(NlpState* state, int32_t withFun, int32_t* init, int32_t* fail);

// The factor update of B with the secant pair (s, y) that OPT_UPDATE
// installed in the state: (state, mode, 0, s, y, B, B s, work1, work2);
// negative: restart, otherwise the next direction follows the model rule.
NlpUpdateFn znlphqupdate(const NlpState& state);
