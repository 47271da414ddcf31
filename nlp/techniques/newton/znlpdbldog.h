// The double-dogleg technique (NLPDD): trust-region steps in the scaled
// norm ||D s|| (D = diag(scaleVec) over the free places) on a quasi-Newton
// model H = F F' kept as a Cholesky factor in hessStore, under bounds and
// linear constraints through the active set.
//
// Vectors: pointWork3 the start of the iteration (then s), pointWork4 its
// gradient (then y), pointWork5 the trial step, pointWork1 scratch;
// techWork five n-vectors W0 (the reduced step), W1 (the reduced gradient,
// then H^-1 g), W2 (the saved full step, or H s), W3 (D^-1 g, then D^-2 g)
// and W4 (work of the update). slope holds the predicted reduction,
// stepSize the relative change of x made by the last step, stepMark 1 when
// the update of the last iteration was skipped.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// The technique's record, one per run.
struct DogContext {
  NlpState* state;
  int32_t assessCode;       // 1 .. 11, 4 at the start of an iteration
  int32_t assessCodeSaved;  // the code apart from the convergence tests; 14 once a convergence is accepted
  int32_t restoreAction;    // 0 nothing, 1 restore x, 2 save the step, 3 restore the saved step
  int32_t convCode;         // convergence code minus 4, 0 none
  int32_t bestFunCall;      // nFun at the best point of the iteration
  int32_t model;
  int32_t bestModel;        // model of the saved step, 0 until one is saved
  int32_t radiusChanges;    // increases (positive) or decreases (negative) within the iteration
  int32_t stage;            // models tried in the iteration; negative after a step too big
  int32_t stageLimit;
  int32_t needNewton;       // nonzero while the Newton direction is still to be computed
  double fBest;             // f at the saved step
  double curvNorm;          // b = ||F' D^-2 g||
  double radiusFactor;      // next radius = radiusFactor x step length
  double radiusDecrease;
  double radiusIncrease;
  double maxStepRadius;     // largest reasonable step length (singular convergence)
  double singularTol;
  double newtonLength;      // ||D H^-1 g||
  double stepLength;        // scaled length of the current step
  double stepLengthSaved;
  double gradStep;          // g's of the current step
  double gradStepSaved;
  double newtonReduction;   // g'H^-1 g / 2
  double predSaved;
  double xConvTol;
  double relFunTol;
  double scaledGradNorm;    // a = ||D^-1 g||
};

// The technique; the last answer of the iteration monitor.
int32_t znlpdbldog(NlpState* state);

// Start or restart at x: objective and derivatives, a feasible point and
// its active set, the factored start matrix, the scaled gradient and
// radius 1. 0; -1 objective failed or no ridge below 2^30 makes the matrix
// factorable; -2 derivatives failed; -6 no feasible point. May clear
// *hessWanted.
int32_t znlpdogstart(DogContext* ctx, int32_t first, int32_t* hessWanted);

// Derivatives and active set at an accepted point. 0; -1 objective; -2
// gradient.
int32_t znlpdognewpt(DogContext* ctx, int32_t withFun, int32_t* hessWanted);

// The double-dogleg step of radius delta from the Newton direction w1 =
// H^-1 g and w3 = D^-2 g (k values each), with ctx's newtonLength,
// newtonReduction, scaledGradNorm and curvNorm; the step goes to step (k
// values); sets state->lambda, state->slope (predicted reduction),
// ctx->stepLength and ctx->gradStep.
void znlpdogstep(DogContext* ctx, int32_t k, double delta, const double* w1, const double* w3, double* step);
