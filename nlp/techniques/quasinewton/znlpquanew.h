// The quasi-Newton technique in its factor form (code 11 without nonlinear
// constraints) and in its inverse form (code 10), and the conjugate-
// gradient technique (code 13), with their start and finish steps.
//
// Each technique minimizes from the driver's start point through the
// installed line search, reports to cbIter (10 at its start, 1 after each
// iteration, its final code at the end) and returns the callback's last
// answer other than 100, which restarts it from the current point. It
// lays its vectors over the state's work storage: pointWork3 the start of
// the step (then s), gradStart = pointWork4 the gradient there (then y),
// direction = pointWork5, dirReduced = techWork (the free direction; 3n
// values under CG update 1, the restart pair after the first n),
// pointWork1 scratch, hessStore the approximation.
//
// Final codes: 1 no failure of its own, -1 the objective failed at a
// start, -2 the derivatives failed at a start, -3 and -4 the objective and
// the gradient failed at the final point, -5 no progress, -6 no feasible
// point.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

int32_t znlpquanew(NlpState* state);
int32_t znlpquanew10(NlpState* state);
int32_t znlpcongra(NlpState* state);

// The start and restart steps: the objective, the gradient (or Hessian)
// and a feasible point with its active set, then the start matrix. 0, -1,
// -2, -5 (factor form: ridge at its limit), -6. The inverse form gives -1
// at the ridge limit.
int32_t znlpqnstart(NlpState* state, int32_t mode, int32_t* hessFlag);
int32_t znlpqn10start(NlpState* state, int32_t mode, int32_t* hessFlag);
int32_t znlpcgstart(NlpState* state, int32_t mode);

// The finish steps of an iteration: the active set after the step and the
// projected gradient. The inverse form rebuilds its matrix when a step
// added a linear row (-2: ridge at its limit); CG sets cgMeasure, its
// measure for GCONV.
int32_t znlpqnfinish(NlpState* state);
int32_t znlpqn10finish(NlpState* state, int32_t mode, int32_t* hessFlag);
int32_t znlpcgfinish(NlpState* state, int32_t mode);

// The restart pair of CG update 1: its denominator d_t'y_t, kept across
// restarts (1 when a run begins).
struct NlpCgPair {
  double den;
};

// The direction update of CG by `update` (1 Beale-Powell, 2 Fletcher-
// Reeves, 3 Polak-Ribiere, 4 conjugate descent) from grad, gradStart (the
// previous gradient) and the previous direction. updateDone: an update was
// made since the last restart of the technique. 0 the direction is formed;
// 1 the technique must restart.
int32_t znlpcgupdate(NlpState* state, NlpCgPair* pair, bool updateDone);
