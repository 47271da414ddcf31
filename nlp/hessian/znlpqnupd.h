// The quasi-Newton updates of a technique's Hessian approximation, and the
// rotation kernel of the factored form. All work over the free dimension
// nf = n - activeCount1 - activeCount2 on packed arrays (lower triangle by
// rows, element (i, j) at i(i+1)/2 + j), in place, with no allocation.
//
// form 1: F holds H, the approximation of the inverse Hessian;
// form 2: F holds the L D L' factor of B (d_i on the diagonal places);
// any other form: F holds the lower-triangular L of B = L L'.
//
// Results: 0 updated (also nf = 0, where nothing is touched); 1 skipped,
// s'y too small against |s| |y|; 2 skipped, the curvature term at most
// 2.2e-304 s'y; 3 skipped, s'y or the curvature term at most 2.2e-304;
// -1 (form 2) rank lost adding y y'/s'y; -2 (update 2, form 2) rank lost
// in the third modification. A skipped call leaves F as the requested
// scaling made it.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// L becomes the lower-triangular L+ with L+ L+' = (L + w z')(L + w z')',
// by two sweeps of plane rotations (the diagonal of L+ may be negative).
// z and work are overwritten, w is read; nf = 0 touches nothing.
void znlpcholrot(NlpState* st, double* F, double* z, const double* w, double* work);

// BFGS. Overwrites w1 (form 1); w1, y, w3 (form 2); w1, w2, w3 (form 3,
// which damps the pair instead of skipping a small or negative s'y).
int32_t znlpqnupd1(NlpState* st, int32_t form, int32_t scale, double* s, double* y, double* F, double* w1, double* w2,
                   double* w3);
// DFP, its scaling taken from stepSize. Overwrites w1 (form 1); w1, s, y,
// w3 (form 2); w1, w2, w3 (form 3).
int32_t znlpqnupd2(NlpState* st, int32_t form, int32_t scale, double* s, double* y, double* F, double* w1, double* w2,
                   double* w3);

// The update that the option installs: znlpqnupd2 for 2, else znlpqnupd1.
NlpUpdateFn znlpqnupdinstall(int32_t update);
