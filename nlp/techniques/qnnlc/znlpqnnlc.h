// The quasi-Newton technique under nonlinear constraints (code 11 with
// hasNonlinear): sequential quadratic programming on an exact-penalty
// merit function with a watchdog. Each iteration solves a relaxed QP for a
// step d and the multipliers (QUADAS as a sub-run), raises the penalty
// weights, searches along d, updates the Cholesky factor of the
// Lagrangian's Hessian with damping, and goes back to the best point when
// the iterations after it do not improve on it. A quasi-Newton sub-run on
// half the squared violation restores feasibility when the constraints
// are far off.
//
// Constraint order (m = nConstraints values, nEquality equalities first):
// nonlinear equalities, linear equality rows, fixed parameters, nonlinear
// inequalities, linear inequality rows, the finite bounds of the other
// parameters (lower before upper). An equality holds at 0, an inequality
// at 0 or more.
//
// The state's work areas during a run: techWork (its first n + 1 values
// the QP's direction, then B d) and intWork2 (its first n + 1 left to the
// QP) hold the record's arrays; hessStore the factor L of B = L L' (with
// room for the row of the relaxation variable), pointWork3 the start of
// the line search (then s), pointWork4 the Lagrangian's gradient there
// (then y), nlcWork2 the Lagrangian's gradient at x, pointWork1 the row
// buffer, hessStore2 the QP's factor and the update's work vectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nlp/nlpstate.h"
#include "nlp/techniques/qp/znlpqpcb.h"

// The work record of one run, reached through the state's techRec.
struct QnlcRecord {
  // The head that the QP callbacks read: the state and the saved factor.
  NlpState* state;
  double* factorSave;       // nPacked: L while the QP runs
  NlpState* stateSave;      // a whole copy of the state while a sub-run runs
  int32_t hadBounds, hadLinear, hadNonlinear;
  // The QP's row boundaries and counts.
  int32_t endNlcEq, endLinEq, endNlcIneq, endLinIneq, nQpEq, nQpRows, nFixedRows, nBoundRows;
  int32_t* boundVar;        // j fixed, j + 1 violated lower, -(j + 1) violated upper bound
  int32_t* boundCon;        // the constraint index of that entry
  int32_t* qpRowCon;        // kept QP row -> constraint index
  int32_t* qpActList;       // the active-set rebuild list
  int32_t* bound0;          // the constraint index of the first finite bound of each parameter (-1 fixed)
  double* qpZ;              // n + 1: the step d, then the relaxation variable
  double* qpLower;
  double* qpUpper;
  double* conVal;           // m constraint values at x
  double* mult;             // m multipliers of the last QP
  double* qpRhs;            // m: the QP's right-hand sides, then the multipliers
  double* xBest;
  double* conBest;
  double* penWeight;
  double* conDir;
  double* predRed;
  double* conStart;
  double merit;             // the merit at x with the weights in force
  // The problem's callbacks while a sub-run's are installed.
  NlpFn savedFun, savedGrd, savedHes, savedIterPre;
  NlpIterFn savedIter;
  NlpRowFn savedConRow;
};

static_assert(offsetof(QnlcRecord, state) == offsetof(SqpRecordHead, state) &&
              offsetof(QnlcRecord, factorSave) == offsetof(SqpRecordHead, factorSave));

// The work areas a run needs for n parameters and m constraints: doubles
// at techWork and ints at intWork2.
struct QnlcSizes {
  int64_t doubles;
  int64_t ints;
};
QnlcSizes znlpqnncsizes(int64_t n, int64_t m);

// Carves the record's arrays from the state's work areas; false when a
// work area is missing.
bool znlpqnnccarve(NlpState* state, QnlcRecord* rec);

// The technique: -1 to -5 (its failures) or the answer of cbIter that
// ended the run.
int32_t znlpqnnlc(NlpState* state);

// ---- Evaluation and Lagrangian kernels ------------------------------------------

// The constraint values into conVal (cbNlc first): 0, or -1 when cbNlc fails.
int32_t znlpqnccon(NlpState* state);
// f, conVal, the merit, the gradient and the Jacobian at x: 0; -1 the
// objective or the constraint values failed; -2 the derivatives.
int32_t znlpqnceval(NlpState* state);
// The derivatives at x (the values first when the objective must precede
// them): 0, -1, -2.
int32_t znlpqncderiv(NlpState* state);
// The gradient row of constraint i into out (n + 1 values, the last the
// value term).
void znlpqncrow(NlpState* state, int32_t i, double* out);
// After a QP: *gd = g'd, slope (|g'd| + sum |mult c|), lagVal, the Lagrangian's gradient
// (nlcWork2) and its largest magnitude, maxProjGrad and maxConViol.
void znlpqnclagr(NlpState* state, double* gd);
// The merit at x with the weights in force, and the largest violation, of
// a vector of constraint values.
double znlpqncmerit(const NlpState* state, double f, const double* c);
double znlpqncviol(const NlpState* state, const double* c);

// ---- The QP subproblem -----------------------------------------------------------

// d into qpZ and the multipliers into mult: 0; -1 no feasible start, -2 the
// relaxation variable at 1e-6 or below, -4 the step reached the artificial
// box, -5 QUADAS failed at an infeasible point (d and mult are then 0).
int32_t znlpqncqp(NlpState* state, int32_t first);
// The QP's row callback: row r (n + 1 coefficients, the last that of the
// relaxation variable).
int32_t znlpqncqprow(NlpState* state, int32_t r, double* out);

// ---- Feasibility restoration and report -----------------------------------------

// Minimizes half the squared violation by a quasi-Newton sub-run: 1 it
// fell below 0.8 times its start value, -1 it did not, 0 it was at most
// 0.001 already. x is put back when the violation did not fall.
int32_t znlpqncrestore(NlpState* state);
int32_t znlpqncrestfun(NlpState* state);
int32_t znlpqncrestgrad(NlpState* state);

// The console trace of the current and the best point (print level 10 and above).
void znlpqncreport(NlpState* state, int32_t status, double iterBest, double fBest, double meritBest);
