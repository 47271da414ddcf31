// The Gauss-Newton technique for least squares (code 7) under bounds, and
// its step kernels: the pivoted QR of the Jacobian with its numerical rank
// and bound release, the truncated Gauss-Newton solve, and the choice
// between the full-rank, the reduced-rank and the Newton step with second
// differences of the residuals and a ridge.
//
// Arrays of the state: funcWork the residuals r (m); funcWork2 = lsModel
// three m-vectors W0 (J d of the direction), W1 (Q'(-r)) and W2; hessStore2
// the Jacobian and its factor (m x n, row stride n), whose leading block
// the Newton step reuses; hessStore the packed second-order term, then the
// factored model; techWork the diagonal of R (n); intWork1 the pivot codes
// and column order; scaleVec the column scale (1 without scaling);
// pointWork1 scratch; pointWork3 the start of the step (xPrev), pointWork4
// its gradient, pointWork5 the direction. rho carries the ratio of the
// last two projected residual norms, slope the predicted reduction and
// stepMark 1 after a reduced-rank or Newton step.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

struct GnStepState {
  NlpState* state;
  int32_t savedFlag;      // boundStatus of the bound released in this iteration
  int32_t restart;        // 1 while a restart is being made
  int32_t kind;           // 1 full rank, -1 reduced rank, -2 Newton step
  int32_t rank;           // QR columns the current step uses
  int32_t nTries;         // restarts in the current sequence
  int32_t restartRank;    // rank budget of the sequence; 0 exhausted
  int32_t released;       // parameter released in this iteration, or -1
  int32_t bestRank;       // rank of the best trial of a restart sequence
  double xNorm;
  double gradNorm;
  double stepNorm;
  double projRes;         // norm of r's projection on the free columns
  double pred;            // predicted reduction of ||r||^2
  double fCur;            // f at the start of the iteration
  double twoF;
  double projResTrunc;    // the same over one or two columns fewer
  double dxNorm;          // ||x - xPrev|| of the last step
  double projResNew;
  double fRestart;        // f where a restart was ordered
  double bestGain;
  double stepSmall;
  int32_t prevKind, prevKind2;
  int32_t prevRank, prevRank2;
  double prevProjRes, prevProjRes2;
  double prevStepLen, prevStepLen2;
  double prevPred, prevPred2;
  double prevTwoF, prevTwoF2;
  double prevStepNorm, prevStepNorm2;
  double prevMaxStep, prevMaxStep2;
};

// The technique: 10 when every parameter is held after the start-up
// projection, else the monitor's answer that ended the run.
int32_t znlpgaunew(NlpState* state);

// The Jacobian at x (the callback's, or forward differences when it
// fails), scaled, factored with the held columns last, its rank (tol =
// sqrt(n) par1), the Gauss-Newton direction, and a bound released when
// that raises the predicted reduction by more than 10 %. 0; 1 the solve
// after a release failed; -1 residuals failed; -2 a difference evaluation
// failed; -5 rank 0 (zero direction).
int32_t znlpgnstep(GnStepState* gs, int32_t* rank, double* pred, double* projRes, double* gradNorm);

// The direction of the first *k columns of the factor into pointWork5
// (*k lowered at an empty reflection), W0 = J d, *pred = the predicted
// reduction of ||r||^2.
void znlpgnsolve(GnStepState* gs, int32_t* k, double* pred);

// The kind of step and its direction. 0, the Newton solve's status, -3
// the ridge outgrew 2^30, -11 a second-difference evaluation failed.
int32_t znlpgnstrategy(GnStepState* gs);
