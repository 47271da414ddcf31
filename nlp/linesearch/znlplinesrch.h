// The line searches: the eight step-length methods that a technique installs
// in lineSearchFn, and the last-resort step search behind methods 1 to 5.
//
// A technique sets fPrev = f, the start xStart = x (kept in pointWork3),
// gradStart = grad, direction, dirReduced and maxStep, then calls the
// installed routine. On success (0) stepSize is the accepted step and x, f
// (and, with derivatives, grad, the projected gradient conWork1 and
// maxProjGrad) belong to xStart + stepSize * direction. On failure x is
// xStart again bit for bit, f is its entry value and stepSize is 0. Every
// trial is written into x; nothing allocates or prints.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Sufficient decrease with a slope test; fails with 1 (method 2: -1).
int32_t znlplinesrch1(NlpState* state);
int32_t znlplinesrch2(NlpState* state);
int32_t znlplinesrch3(NlpState* state);
// Extension while the objective falls, then a cubic towards the start;
// fail with 1.
int32_t znlplinesrch4(NlpState* state);
int32_t znlplinesrch5(NlpState* state);
// Golden section, Goldstein bisection, backtracking; 0 also when there is
// nothing to do (stepSize 0, x untouched), 1 on failure.
int32_t znlplinesrch6(NlpState* state);
int32_t znlplinesrch7(NlpState* state);
int32_t znlplinesrch8(NlpState* state);

// The constrained search of the curvature check, on objective values
// alone: a step must keep the objective at or below its start value and
// the violation (znlprowviol) at or below maxConViol, which then becomes
// the accepted point's violation. 0 accepted (stepSize 0 when maxStep
// leaves no room), 1 failure with x, f and maxConViol as at entry.
int32_t znlplinesrch6b(NlpState* state);
// The largest violation at x of the linear rows (|a'x - b| for equalities,
// b - a'x for inequalities) and of the nonlinear constraints; the largest
// double when the constraint module fails. Bounds are not counted.
double znlprowviol(NlpState* state);

// The routine that a lineSearch code installs: 1..8 their own method,
// every other code method 2.
NlpFn znlplsinstall(int32_t lineSearch);

// The last-resort search from xStart: any step that lowers the objective
// below f0, else, on a flat stretch, a point with a smaller projected
// gradient. 0 lower point found; 1 flat, smaller gradient taken; -1 x does
// not move or the chosen step fails to evaluate again; -2 given up; -3
// evaluations failed down to a step of 1.1e-15. Negative results leave the
// last trial in x and f for the caller to restore.
int32_t znlplsinterp(NlpState* state, double f0, double slope0, double gmax0, double bound);

// ---- The least-squares line searches -----------------------------------------

// The model value 1/2 sum (r_i + s (a_i + s b_i))^2 over m residuals.
double znlpquartic(int32_t m, const double* r, const double* a, const double* b, double s);

// The local minima of phi(t) = 1/2 |r + t a + t^2 b|^2, r the first m values
// of lsModel, a and b the 2m values of ab: two (step, model value) pairs
// clamped to [lo, hi]; with two local minima the first is the one on t0's
// side of the maximum between them. With a = b = 0 both pairs hold
// clamp(t0).
void znlpstepcubic(NlpState* state, double lo, double hi, double t0, double* step1, double* value1, double* step2,
                   double* value2, const double* ab);

// The Gauss-Newton technique's own search, on objective values alone. It
// needs f = fPrev, lsResid (funcWork) at the start and block 2 of lsModel =
// the residuals' derivatives along the direction. 0 success (stepSize 0
// when no step was taken; lsResid then belongs to the accepted point); -1
// uphill or a failed model step or backtracking, -2 the step shrank away,
// -3 the first trial failed eleven times, -11 a failure while refining.
// On failure x is the start again and stepSize 0; f and lsResid are left.
int32_t znlplsgaunew(NlpState* state);

// The hybrid quasi-Newton technique's own search. It needs fPrev = f, the
// start, gradStart, direction, dirReduced, maxStep and blocks 1 and 2 of
// lsModel (the residuals at the start and their derivatives along the
// direction). 0 a step accepted (or none needed: stepSize 0); -1 uphill or
// a failed evaluation at the best point; -3 evaluations failed with no
// usable best point; -5 no point at or below fPrev. Every result but an
// accepted step restores x, f, grad, maxProjGrad and lsResid.
int32_t znlplshyquan(NlpState* state);
