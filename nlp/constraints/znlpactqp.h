// The minimizer of a convex quadratic q(x) = g'x + h/2 x'x over the
// current active set: active general constraints held as equalities,
// variables at active bounds on them, q minimized over the rest.
#pragma once

#include <cstdint>

struct NlpState;

// Replaces x by that point (point 1). keepActive non-zero takes the active
// data as they stand; 0 first sets them anew at x (bounds and linear rows)
// and rebuilds the factorization. H and M must be null: the scalar term h stands for
// h times the identity (the matrix form needs the stored-Hessian factor).
// 0 on success; -1 when h is missing or below par1 in magnitude (nothing
// changed).
int32_t znlpactqp(NlpState* s, int32_t point, int32_t keepActive, double h, const double* g, const double* H,
                  double* M);
