// The Newton-Raphson technique NRRIDG: ridged Newton steps without a line
// search. At every accepted point the scaled reduced Hessian H' is reduced
// once to tridiagonal form T = Q'H'Q; each ridge trial then costs a
// tridiagonal factor, a bidiagonal solve and the reflections of Q.
//
// Work areas of the state during a run: pointWork3 the start point of the
// iteration, gradStart (pointWork4) the scaled negative reduced gradient
// times Q', direction (pointWork5) the step, pointWork1 a copy of the
// reduced step, techWork (6n) the tridiagonal T (diagonal at 0, the
// off-diagonal at n), T + ridge at 2n and its bidiagonal factor at 4n and
// 5n. The reflections of Q live in hessStore3 with linear constraints and
// otherwise in hessStore2, a copy of the reduced Hessian that no Hessian
// evaluation writes (hessStore itself when the driver gave none).
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The technique; the answer of its last cbIter call, or -1, -2, -6 (the
// start step of a (re)start failed) and 0 (the start step left a failed
// evaluation), returned without a report.
int32_t znlpnrridg(NlpState* state);

// The start step at x: evaluations (the objective when first is set; the
// identity in place of the Hessian when useHessian is 0), the active set,
// the scaling, the reduced gradient and Hessian and the tridiagonal
// reduction. The number of diagonal values of T at most 1.11e-16 (also in
// stepMark); -1 the objective failed; -2 the derivatives failed; -6 no
// feasible point.
int32_t znlpnrrstart(NlpState* state, int32_t first, int32_t useHessian);

// Reduces the packed m x m matrix hq (m <= n) to T = Q'hq Q: the diagonal
// of T to dirFree[0, m), its off-diagonal to dirFree[n, n + m) (position
// n + i couples rows i - 1 and i), the reflections into hq; then replaces
// b (m values) by Q'b. dirFree holds at least 4n doubles.
void znlpnrrreduce(int32_t n, int32_t m, double* hq, double* dirFree, double* b);

// One ridge trial on the reduced form: out (m values) = Q (T + ridge I)^-1 b,
// that is (H' + ridge I)^-1 Q b for the b that znlpnrrreduce returned.
// dirFree (6n doubles) keeps T and receives T + ridge and its factor. 0,
// or non-zero when T + ridge I is not positive definite at the tolerance.
int32_t znlpnrrtrial(int32_t n, int32_t m, double ridge, double tol, const double* hq, double* dirFree,
                     const double* b, double* out);
