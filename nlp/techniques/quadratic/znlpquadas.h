// The quadratic active-set technique QUADAS: Newton steps on the subspace
// that the active bounds and linear constraints leave free, each as long
// as the nearest blocking constraint allows, then the constraints reached
// enter the active set and one whose multiplier has the wrong sign leaves.
// The reduced Hessian is factored with a growing ridge (sparse storage), a
// diagonal shift (diagonal storage) or the modified Cholesky factor (dense
// storage) when it is not positive definite.
//
// Work areas of the state during a run: pointWork3 the point at the start
// of the iteration, gradStart (pointWork4) the projected gradient without
// linear constraints (conWork1 with them), direction (pointWork5) the
// step, dirReduced (techWork) the reduced step and the copy of a bent
// step, hessStore the Hessian as cbHes delivers it, hessStore2 (dense
// storage) or hessFactor (sparse and diagonal storage) the reduced Hessian
// and its factor, pointWork1 work.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The technique: the last answer of cbIter, or -5 (a refactorization
// failed in an active-set update), -2 (cbHes failed there in QP mode).
int32_t znlpquadas(NlpState* state);

// Factors the reduced Hessian into fact in mode 1 (sparse, case 6 or 7),
// 2 (diagonal) or 0 (dense, case 2); *nfree becomes the free dimension.
// 1 (mode 1) or 0 when a factor was made, with ridge > 0 when it was
// shifted or modified; -1 when the sparse ridge reached its limit.
int32_t znlpquadasfact(NlpState* state, int32_t mode, int32_t hcase, int32_t option, int32_t* nfree, double* fact);

// The modified Cholesky factor without pivoting of the packed symmetric
// matrix a (order m, rows of the lower triangle), in place, with the
// smallest pivot delta: returns max_j E_j, the largest diagonal change.
double znlpquadasmodchol(int32_t m, double delta, double* a);

// The second form (OPT_VARIANT 1) for an exactly quadratic objective: the
// Newton system of the free variables is factored once per pass through the
// range-space active set, and f and g follow each step algebraically. The
// last answer of cbIter, 10 (no free variable at a pass start), or -1, -2,
// -5, -6 directly.
int32_t znlpquadas2(NlpState* state);

// g = gPrev + alpha H d for the stored Hessian H (gPrev in gradStart, d in
// direction; pointWork1 is work).
void znlpquadas2grad(NlpState* state, double alpha);
