// VMCWD: sequential quadratic programming with a watchdog on an exact
// penalty merit function, for objectives under nonlinear equalities and
// inequalities, linear constraints and bounds; its QP subproblem NLPQAS,
// solved by QUADAS; the evaluations in the technique's constraint order.
//
// All constraints form one list of nConstraints values, the nEquality
// equalities first: nonlinear equalities, linear equality rows, fixed
// parameters; then nonlinear inequalities, linear inequality rows and the
// finite bounds of the other parameters (lower, then upper, by parameter).
// An equality holds at 0, an inequality at 0 and above.
//
// The work record lives for one run; techRec points to it. Its vectors are
// carved from techWork beyond the first n + 1 values (the QP's direction)
// and from intWork2 beyond its first n + 2 entries.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"
#include "nlp/techniques/qp/znlpqpcb.h"

struct VmcwdRecord {
  SqpRecordHead head;  // the state and factorSave, the copy of L kept while the QP runs
  int32_t hadLinear;   // hasLinear at the start of the run
  // Row boundaries and bound-row tables of the QP (NLPQAS).
  int32_t endNlcEq, endLinEq, endNlcIneq, endLinIneq;
  int32_t nFixedRows, nBoundRows;
  int32_t* boundVar;   // j (fixed), j + 1 (violated lower), -(j + 1) (violated upper); n + 1
  int32_t* boundCon;   // the constraint index of each entry; n + 1
  double* qpZ;         // the QP variables: the step d and the relaxation xi; n + 1
  double* qpLower;     // bounds of the QP variables; n + 1 each
  double* qpUpper;
  double* conVal;      // constraint values at x; m
  double* mult;        // multipliers of the last QP; m
  double* qpRhs;       // right-hand sides of the QP rows; m
  // The problem's callbacks while the QP's are installed.
  NlpFn savedFun, savedGrad, savedHess;
  NlpRowFn savedRow;
  // Vectors of the run.
  double* penWeight;   // penalty weights; m, they only grow
  double* xBest;       // the best point; n
  double* conBest;     // its constraint values; m
  double* conDir;      // a_i' d; m
  double* predRed;     // predicted reduction of each violation; m
  double* conStart;    // constraint values at the start of the line search; m
  double* lagGrad;     // the Lagrangian's gradient at the start and at the new point; 2n
};

// Doubles of techWork and ints of intWork2 that a run needs for n
// parameters and m constraints (the first n + 1 doubles and n + 2 ints
// included).
int64_t znlpvmcwdwork(int64_t n, int64_t m);
int64_t znlpvmcwdiwork(int64_t n);

// Carves the record's vectors from the state's work areas and points
// techRec at it.
void znlpvmcwdcarve(NlpState* state, VmcwdRecord* rec);

// The technique: 6 (GCONV) or 3 (ABSGCONV) at the best point; -1, -2 the
// first evaluation of the values or the derivatives failed; -3, -4 a later
// one; -5 the QP failed, an uphill direction or too many trials; -8 an
// iteration or evaluation limit.
int32_t znlpvmcwd(NlpState* state);

// The raise of the penalty weights w from the multipliers and the
// predicted reductions of the violations (both m values; predRed is
// overwritten) for a directional derivative of magnitude absDg: the
// number of weights set, or -1 when there is no share of T to spread (the
// weights stay).
int32_t znlpvmcweights(int32_t m, double absDg, const double* mult, double* predRed, double* w);
// True when the model value does not predict a decrease of the merit Wk.
bool znlpvmcuphill(double model, double Wk);

// Evaluations at x. values: the objective and conVal (0, -1); con: conVal
// (0, -1 when cbNlc failed); deriv: the gradient and the forward-difference
// Jacobian of the nonlinear constraints (0; -1 a repeated objective
// evaluation failed; -2 the gradient or the Jacobian failed); eval: all of
// it (0, -1 the values failed, -2 the derivatives failed).
int32_t znlpvmcvalues(NlpState* state);
int32_t znlpvmccon(NlpState* state);
int32_t znlpvmcderiv(NlpState* state);
int32_t znlpvmceval(NlpState* state);
// The gradient row of constraint i into out (n + 1 values): a_i, then c_i
// for an equality and min(c_i, 0) for an inequality.
void znlpvmcrow(NlpState* state, int32_t i, double* out);
// Prints a titled vector in groups of five values.
void znlpvmcprtvec(const char* title, int32_t unused, int32_t k, const double* v);

// The QP subproblem of one iteration (first: the run's first iteration):
// 0 with d in qpZ and all multipliers in mult; -1 no feasible start; -2
// xi fell to 1e-6 or below; -3 QUADAS failed; -4 xi stayed below its bound
// after the second try (d and mult set as for 0).
int32_t NLPQAS(NlpState* state, int32_t first);
// The QP's row callback: row r (n + 1 values: d, then xi).
int32_t znlpqasrow(NlpState* state, int32_t r, double* out);
