// Finite-difference derivatives of the user's modules: gradients and
// least-squares Jacobians from objective values, and Hessians from
// objective values, from the gradient module's gradients or as the cross
// products of a differenced Jacobian. Each routine evaluates through the
// state's callbacks, restores x, f, the function values and the
// evaluation context before it returns, and gives 0 or a negative code.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Relative steps from the accurate digits d of a function: 10^(-d/2)
// forward (the square root of twice the machine epsilon for d <= 0), and
// its power 2/3 for central differences.
double znlpfdeta(double digits);
double znlpfdetactr(double digits);

// The step for x at relative step r: the representable increment, at least
// the resolution of x.
double znlpfdstep(double x, double r);

// The per-parameter loop of the gradient routines: grad from differences
// of the function values kept in fdWork (the base point's). 0, -2 when an
// evaluation kept failing, -3 when an element overflowed.
int32_t znlpfdgrdcore(NlpState* state, int32_t central, double eta, double f0);

int32_t znlpfdgrdfwd(NlpState* state);
int32_t znlpfdgrdctr(NlpState* state);
int32_t znlpfdjacfwd(NlpState* state);
int32_t znlpfdjacctr(NlpState* state);

int32_t znlpfdhesfwd(NlpState* state);
int32_t znlpfdhesctr(NlpState* state);
int32_t znlpfdhesgrdfwd(NlpState* state);
int32_t znlpfdhesgrdctr(NlpState* state);
int32_t znlpfdlsqhesfwd(NlpState* state);
int32_t znlpfdlsqhesctr(NlpState* state);

// sum += a b under the overflow guard; 0, or -1 (refused, or capped at the
// largest double).
int32_t znlpfdlsqacc(NlpState* state, double* sum, double a, double b);
