// The trust-region technique TRUREG: each iteration minimizes the scaled
// quadratic model over the free variables within the trust radius (the
// step routine), evaluates the objective at the trial point and lets the
// assessment accept it, retry with another radius or stop.
//
// Work areas of the state during a run: pointWork3 the start point of the
// iteration, gradStart (pointWork4) the scaled negative reduced gradient,
// direction (pointWork5) the step, pointWork1 work, techWork (4n) the
// reduced step, the saved best step or predicted gradient, the saved
// diagonal of the model Hessian and the step under construction (blocks of
// n), hessStore2 the factor of the shifted model Hessian.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The technique's work record; cleared on entry.
struct TrWork {
  NlpState* state;
  int32_t action;        // decision of the assessment
  int32_t savedAction;   // decision kept across a recomputation; 14 in a convergence end
  int32_t convCode;      // 0, or the convergence decision minus 4
  int32_t restore;       // 0 keep, 1 start point, 2 save the trial, 3 back to the saved trial
  int32_t bestFunCalls;  // nFun after the evaluation of the point to keep
  int32_t radInc;        // net radius increases within the iteration
  double bestF;
  double savedStepNorm;
  double savedPred;
  double savedGts;
  double relDx;          // largest relative change of x of the trial
  double radFac;         // factor for the next radius
  double incFac;
  double singStepLen;
  double singTol;
  double relFunTol;
  double xConvTol;
  double stepRadius;     // radius of the last step
  double newtonLen;      // norm of the Newton step; <= 0: minus a lower bound of the shift
  double newtonRed;      // b'A^-1 b / 2
  double newtonSlope;
  double stepNorm;
  double lastStepNorm;
  double gts;            // g's of the step
  double hessMaxAbs;
  double eigLower;
  double eigUpper;
  double lamLow;
  double lamHigh;
  double gradNorm;       // norm of the scaled reduced gradient
  int32_t useHessian;    // 0: the identity in place of the Hessian
};

int32_t znlptrureg(NlpState* state);

// The start step: evaluations, active set, scaling, reduced model. 0; -1
// the objective failed; -2 the derivatives failed; -6 no feasible point.
int32_t znlptrstart(TrWork* w, int32_t first, int32_t useHessian);

// The step within radius: leaves it in direction (scaled back, free
// variables), lambda and slope in the state, the model values in w. *p is
// the iteration's trial counter, -1 before its first call.
void znlptrstep(TrWork* w, int32_t* p);

// The step assessment: action in (4, 5, 6), out the decision 3 to 12;
// restore and radFac for the iteration.
void znlptrassess(TrWork* w);

// sum x_i y_i over m terms, leaving out products that would underflow.
double znlptrdot(int32_t m, const double* x, const double* y);

// Estimate sigma of the smallest singular value of the lower-triangular
// factor L (packed rows, or its diagonal) and a unit vector x with
// |L'x| = sigma.
void znlpsvminpack(int32_t m, const double* L, double* sigma, double* x);
void znlpsvmindiag(int32_t m, const double* L, double* sigma, double* x);
