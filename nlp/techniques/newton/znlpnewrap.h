// The Newton-Raphson technique NEWRAP: Newton steps on the free variables,
// safeguarded by a ridge on the Hessian diagonal, by the modified Cholesky
// factorization when the Hessian is indefinite and by the scaled steepest
// descent, each taken by a line search; a step that runs into an active
// constraint is turned toward steepest descent.
//
// Work areas of the state during a run: pointWork3 the start point of the
// iteration, gradStart (pointWork4) the scaled negative reduced gradient
// after the preparation and the gradient at the start before a line
// search, direction (pointWork5) the step, techWork (2n) the reduced step
// and, from position n, the diagonal of the reduced Hessian (dirReduced
// points at it), hessStore2 (hessFactor for sparse storage) the working
// copy of the Hessian and its factor, intWork1 the pivots, pointWork1 work.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The technique; its result as the iteration monitor makes it, or -1, -2,
// -6 (the preparation at a (re)start failed), 0 (the preparation left a
// failed evaluation), -5 (the ridge overflowed after a step).
int32_t znlpnewrap(NlpState* state);

// Evaluation and preparation at x: the objective when evalF is set, the
// gradient and Hessian, the noise cleaning of a finite-difference Hessian
// (newton set), the active set, the scaling, the reduced gradient (scaled
// and negated, into gradStart) and Hessian (in hessStore), and the
// diagonal of the reduced Hessian at techWork + n. 0; -1 the objective
// failed; -2 the derivatives failed; -6 no feasible point.
int32_t znlpnrprep(NlpState* state, int32_t evalF, int32_t newton);

// The largest t for which x0 + t d keeps the bounds of the free variables
// and the inactive linear inequality rows (components of d below
// min(0.001, par3 10^relaxCount) ignored), into out (the largest double
// when nothing blocks). Returns the blocking constraint: i the lower and
// n + i the upper bound of variable i, 2n + r row r, -1 none.
int32_t znlpfeasstep(NlpState* state, const double* x0, const double* d, double* out);

// Turns a step whose feasible length maxStep is small toward the steepest
// descent while that lengthens the feasible step. direction (and
// dirReduced with linear constraints) and maxStep then hold the chosen
// direction: 0 the incoming step, 1 the steepest descent, 2 a tilted step.
// x is overwritten (it holds the best direction while the routine runs).
int32_t znlpsteptilt(NlpState* state);
