// The Levenberg-Marquardt least-squares technique (NLPLM): a trust-region
// method on the Gauss-Newton model, whose scaled model matrix is reduced
// once per iteration to tridiagonal form so that every trial of the
// Levenberg-Marquardt parameter costs one bidiagonal factorization.
//
// Work area techWork, seven blocks W0..W6 of n doubles: W0, W1 the
// diagonal and subdiagonal of T; W2 the shifted diagonal, then
// (T + lambda I)^-1 z, then a copy of the reduced step; W3 y, then z; W4,
// W5 the bidiagonal factor, then the gradient and the step of the
// curvature test; W6 the point saved before a radius doubling.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The technique; the code of the monitor call that ended the run, or -5
// from the small-step rule under linear constraints.
int32_t znlplevmar(NlpState* state);

// The model at x: the objective first when withFun is 1, the Gauss-Newton
// model (jjModel 1) or the identity model, the active set, the reduced and
// scaled model in tridiagonal form with b = Q' b0 in gradStart. gScaled
// receives |b0|. 0, or -1 objective, -2 derivatives, -6 feasible point.
int32_t znlplmeval(NlpState* state, int32_t withFun, int32_t jjModel, double* gScaled);

// The step for the radius: direction (unscaled, over the free space),
// lambda, ridge, stepMark and lmMeasure. q = sqrt(b'z) at the final lambda;
// gnNorm the norm of the unscaled Gauss-Newton step with the minimal
// shift. 0, -1 the Gauss-Newton step is too short to search, -2 no
// convergence within 100 Newton updates.
int32_t znlplmstep(NlpState* state, double gScaled, double* q, double* gnNorm);

// L L' = T + mu I for the symmetric tridiagonal T of order k (diagonal d,
// subdiagonal e with e[i] coupling i-1 and i): l the diagonal and s the
// subdiagonal of L (s[0] = 0). d[0] is clamped at 0 from below (a NaN
// becomes 0). The shift mu is the first of 0, tol, 4 tol, 16 tol, ... whose
// pivots all exceed tol (tol scaled by the largest entry when it is below
// 1); returns it.
double znlptridchol(int32_t k, double tol, double* d, const double* e, double* l, double* s);

