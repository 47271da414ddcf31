// Lagrange multipliers of the active set, the Lagrangian, the release
// candidates and the test of a release direction.
//
// Multipliers (conWork2, lagMultSec) hold the active bounds first, in
// activeIdx order from position nFree, then the active general
// constraints in conIdx order. The orthogonal factor Q (conWork5) and the
// anti-triangular factor T (conWork6) of the active constraints satisfy
// A_F Q = [0 | T]: the last activeCount1 columns Y of Q span the rows.
#pragma once

#include <cstdint>

struct NlpState;

// First-order multipliers of the gradient g (by variable, or in activeIdx
// order when permuted is 1) into out: T'u = Y'g_F for the general
// constraints, g_v - sum a_k[v] u_k (negated at an upper bound) for the
// bounds. Needs linear or nonlinear constraints.
void znlpactmult(NlpState* s, int32_t permuted, const double* g, double* out);

// Second-order estimates into lagMultSec from the reduced Newton step;
// 0, or 3 (lagMultSec missing values) when the reduced Hessian cannot be
// factored. Techniques TRUREG, NEWRAP, NRRIDG and LEVMAR only.
int32_t znlpmultsec(NlpState* s);

// The Lagrangian into lagVal and, with withGrad, its gradient into
// nlcWork2 with its largest magnitude in lagGradMax.
void znlplagfun(NlpState* s, int32_t withGrad);

// Lists the release candidates whose multiplier is below -threshold in
// conIdx2 (v for the bound of variable v, n + k for general constraint k)
// sorted by their multipliers, which go to the start of conWork2 (from
// lagMultSec when useSec). Returns their count.
int32_t znlpdropcand(NlpState* s, int32_t useSec, double threshold);

// out = Q'g_F over the free positions (the gradient in activeIdx order when
// Q is the identity).
void znlpqtgrad(NlpState* s, double* out);

// Tests the direction -Z d (d the null-space part of qtv) by the ratio
// test; non-zero when a constraint blocks it at once.
int32_t znlpdropdir(NlpState* s, const double* qtv, int32_t* blocking, int32_t* list);
