// The Nelder-Mead simplex techniques for problems with at most bounds:
// NMSIMP (code 14) and its second form NMSIM2 (code 15). Both minimize the
// objective alone through cbFun, keep their simplex in techWork and
// intWork2, and allocate nothing.
//
// The simplex block in techWork (n = state's n): F[0..n] the vertex
// values, then the n + 1 vertices of n values (vertex j at j*n), then R,
// the last reflected point, and T, the last expanded or contracted point.
// Slot j < n belongs to parameter j (none when j is fixed); slot n is the
// anchor from which a simplex is built.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The largest |y_i - (y_i + a*d_i)| over the n components; 0 for n < 1.
double znlpmaxstep(int32_t n, double a, const double* y, const double* d);

// NMSIMP's evaluation at x: components within the bound tolerance of a
// bound (or beyond it) are set onto it, then cbFun runs. The number of
// components set onto a bound, or -3 when the evaluation failed.
// boundStatus is left alone.
int32_t znlpnmeval(NlpState* s);

// Sets the bound flags from x (components set onto their bounds); the
// number of components at a bound, with techStatus the flags changed.
int32_t znlpnmactive(NlpState* s, double* x);

// The techniques: 10 when every parameter is fixed, -1 when the start or
// final evaluation fails, -5 when the simplex cannot be rebuilt, else the
// first answer of cbIter that is neither 0 nor 100.
int32_t znlpnmsimp(NlpState* s);
int32_t znlpnmsim2(NlpState* s);

// NMSIM2's evaluation: sets components onto their bounds and the flags in
// one pass (techStatus the flags newly set to a bound, activeCount2 the
// parameters fixed or at a bound), then cbFun: its result, or -3 when
// lastStatus is not 0.
int32_t znlpnm2eval(NlpState* s);
