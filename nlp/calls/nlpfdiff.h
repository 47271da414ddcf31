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
// The Jacobian of the nonlinear constraints into nlcJac2; -1 when the base
// evaluation failed, -2, or -10 when the closing evaluation at x failed.
int32_t znlpfdjacnlc(NlpState* state);
int32_t znlpfdjacnlcctr(NlpState* state);

int32_t znlpfdhesfwd(NlpState* state);
int32_t znlpfdhesctr(NlpState* state);
int32_t znlpfdhesgrdfwd(NlpState* state);
int32_t znlpfdhesgrdctr(NlpState* state);
int32_t znlpfdlsqhesfwd(NlpState* state);
int32_t znlpfdlsqhesctr(NlpState* state);

// The difference intervals of fdInterval, fdInterval2 and fdIntervalKind,
// chosen from trial evaluations (mode 1 the objective, 2 the nonlinear
// constraints, 3 both); grad and nlcJac2 get the trials' estimates. 0, or
// the failed result of the closing evaluation at x.
int32_t znlpfdintv(NlpState* state, int32_t mode);

// One trial of function k (k < 0 the objective, else constraint k) at
// x + h e_j and x + 2h e_j into out1 and out2; j < 0 evaluates at x itself
// (k != 0: counted, with the constraints). 0, or -1 to -4 for the failed
// evaluation. x is always restored.
int32_t znlpfdprobe(NlpState* state, int32_t k, int32_t j, double h, double* out1, double* out2);

// sum += a b under the overflow guard; 0, or -1 (refused, or capped at the
// largest double).
int32_t znlpfdlsqacc(NlpState* state, double* sum, double a, double b);
