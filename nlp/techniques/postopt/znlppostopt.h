// The checks that the iteration monitor runs before it stops a technique
// on a criterion: a probe of the objective around x (coordinate,
// null-space and seeded random trial points) and a search for negative
// curvature of the reduced Hessian. A nonzero result of the probe, or 0 of
// the curvature check, moved x to a better point.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The largest absolute violation at x of the bounds, the linear rows and
// the nonlinear constraints; the largest double when the constraint module
// fails, 0 without constraints.
double znlpmaxviol(NlpState* s);

// The probe; narrow (the monitor's code is not 10) shrinks the probe size
// tenfold and the random tries from 20 to 10. 1 x moved to a better point
// with f its objective, 0 nothing better found (x and f as at entry).
int32_t znlppostopt(NlpState* s, int32_t narrow);

// The curvature check: 0 x moved along a direction of negative curvature;
// 1 the reduced Hessian is singular without usable negative curvature;
// 2 positive definite (or no free direction); 3 no step could be taken
// along the direction found; -1 not applicable or the evaluation failed;
// -2 out of memory.
int32_t znlppostopt2(NlpState* s, int32_t update);

// The objective and the Hessian at x (into hessStore): the Hessian
// callback, or differences when there is none or the problem is least
// squares; 0 or the failed evaluation's result.
int32_t znlppostevalhes(NlpState* s);
// The difference method of that Hessian from the thousands digit of
// fdFlags: 2, 3 and 4 stand, 0 takes 3 with derivatives in use, anything
// else 1; 3 and 4 (differences of gradients) become 1 and 2 (of values)
// without a gradient callback or with gradients by differences.
int32_t znlppostfdmethod(const NlpState* s);
// The objective, the Hessian, maxConViol over the rows and nonlinear
// constraints, the active set (with update) and the reduced Hessian into
// redHess (work: n doubles); 0 or the failed evaluation's result.
int32_t znlppostfdhes(NlpState* s, int32_t update, double* redHess, double* work);

// Cholesky factorization with diagonal pivoting of the r x r packed
// symmetric H (lower triangle by rows), in place; idx receives the pivot
// order. 2 every pivot positive; 1 the remaining block shows no negative
// diagonal; 0 dir (r values, in the order before the exchanges) holds a
// direction whose curvature d'Hd is the most negative remaining diagonal
// entry, returned in *curv.
int32_t znlppivchol(int32_t r, double* H, int32_t* idx, double* dir, double* curv);
