// Violation of the constraints at x, and the ratio test along a direction.
//
// A constraint of the ratio test is named by one combined index: j the
// lower bound of variable j, n + j its upper bound, 2n + i linear row i.
#pragma once

#include <cstdint>

struct NlpState;

// The count of violated constraints at par3 (1 when any, else 0), their
// largest violation and sum of squared violations. With wantDeriv, grad
// becomes the gradient of half that sum and gnMat its Gauss-Newton matrix
// (packed). -1 when the constraint values could not be evaluated, -2 when
// their Jacobian could not. evalContext is restored on every exit.
int32_t znlpconpenalty(NlpState* s, int32_t wantDeriv, double* maxViol, double* sumSq, double* gnMat);

// How far x may move along d before an inactive bound or inequality row
// binds: the step goes to maxStep (capped at 1 unless noCap), the blocking
// constraint to *blockIdx (-1 none), or, with a list, the constraints at
// their limit that block d go to list and their count to *blockIdx.
// count limits the free variables (below count) and rows (below count - n)
// examined; 0 means all. Returns the number of constraints d makes worse
// while already violated (maxStep is then 0), else -1 when the step is 0,
// else 0.
int32_t znlpratiotest(NlpState* s, int32_t noCap, int32_t count, const double* x, const double* d, int32_t* blockIdx,
                      int32_t* list);

// Moves x toward feasibility by a damped Gauss-Newton iteration on half the
// sum of squared violations (at most 21 accepted steps, 11 with mode 0).
// 0 feasible; 3 not feasible but less violated than at entry; -1 the
// penalty failed at entry or no work matrix (x unchanged); -3 a failed
// evaluation at an accepted point or no reduction in the steps allowed,
// -5 no usable step (x back at its entry value).
int32_t znlpnlcrestore(NlpState* s, int32_t mode);
