// The constrained simplex NMSIMP runs when the call has linear or
// nonlinear constraints: linear interpolation models of the objective and
// of every constraint row over n + 1 vertices, a trust-region step on
// those models, a merit function f + parmu * (largest violation) and a
// radius rho that shrinks from par2 to max(1.11e-14, ABSXCONV).
//
// Every constraint becomes rows that must be non-negative (nConstraints
// = M of them, in the order znlpnmceval writes them). The record lives in
// the work storage the call driver attached; nothing is allocated:
//   techWork   sim (n x (n+1)), simi (n x n), A (n x (M+1)), then the
//              trust-region work of (n+3)n + 2M + 2 values;
//   nlcJac2    datmat ((M+2) x (n+1)), column j the values at vertex j;
//   nlcJac     con (M+2), the values at the point evaluated last;
//   grad vsig, pointWork4 veta, pointWork5 dx, pointWork1 sigbar,
//   pointWork3 the saved point; conIdx the active rows of the step.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Evaluates f and all constraint rows at x into nlcJac: the M rows, f at
// M, the largest violation at M + 1. 0, or -1 when a callback failed.
int32_t znlpnmceval(NlpState* s);

// The trust-region step on the linear models: A is n x (M+1) (column k <
// M the gradient of row k's model, column M minus the objective's), b the
// first M + 1 values of nlcJac. Leaves a step of length at most rho in
// pointWork5 and the active rows in conIdx; W holds n^2 + 3n + 2M + 2
// doubles. 1 on a full step, 0 when the second stage stopped early.
int32_t znlpnmctrlp(NlpState* s, double rho, const double* A, double* W);

// The technique; never returns 0.
int32_t znlpnmsimpc(NlpState* s);

namespace nlpnmc {

// The simplex record over the state's work storage.
struct SimplexTable {
  NlpState& s;
  int32_t n;
  int32_t M;
  double* sim;
  double* simi;
  double* A;
  double* W;
  double* datmat;
  double* con;
  double* vsig;
  double* veta;
  double* dx;
  double* sigbar;
  double* saved;
  double parsig = 0.0;
  double pareta = 0.0;

  explicit SimplexTable(NlpState& state);

  double& sm(int32_t i, int32_t j) const { return sim[static_cast<int64_t>(i) * (n + 1) + j]; }
  double& si(int32_t j, int32_t i) const { return simi[static_cast<int64_t>(j) * n + i]; }
  double& a(int32_t i, int32_t k) const { return A[static_cast<int64_t>(i) * (M + 1) + k]; }
  double& dm(int32_t k, int32_t j) const { return datmat[static_cast<int64_t>(k) * (n + 1) + j]; }
  double merit(int32_t j, double parmu) const { return dm(M, j) + parmu * dm(M + 1, j); }
  // A(:, k) . v
  double colDot(int32_t k, const double* v) const;
  // simi(j, :) . v
  double rowDot(int32_t j, const double* v) const;

  // datmat cleared, so that a table never read uninitialised values.
  void clear() const;
  // The pole at x, vertex j at x + rho e_j; simi = I / rho.
  void start(double rho) const;
  // The bookkeeping after an evaluation of the first simplex: con into
  // column jdrop; a vertex j < n with a smaller objective becomes the pole.
  void record(int32_t jdrop, double rho) const;
  // Moves vertex best (< n) to the pole.
  void toPole(int32_t best) const;
  // The largest error of simi * sim(:, 0..n-1) against the identity.
  double accuracy() const;
  // The linear models into A and their constants into con(0..M).
  void models() const;
  // vsig, veta, parsig and pareta; 1 when the simplex is acceptable.
  int32_t measures(double rho);
  // The geometry step: the vertex to replace, with its new step from the
  // pole in dx and the point in x. The simplex is not changed yet.
  int32_t geometry(double rho, double parmu) const;
  // Replaces vertex jdrop by pole + dx (sim and simi).
  void replace(int32_t jdrop) const;
  // Column j of datmat takes con.
  void column(int32_t j) const;
  // The vertex a trial point replaces after a merit reduction trured, or
  // -1 when none qualifies.
  int32_t dropFor(double trured, double rho) const;
  // The predicted violation, objective change and violation reduction of dx.
  void predict(double* resnew, double* fchange, double* prerec) const;
  // Raises parmu when the step needs it: true when another vertex then
  // beats the pole.
  bool raise(double* parmu, double fchange, double prerec) const;
  // Lowers parmu at a reduction of the radius.
  void lower(double* parmu) const;
  // The coordinates of vertex j into to.
  void point(int32_t j, double* to) const;
};

}  // namespace nlpnmc

// The optimal vertex under the merit parameter: pole first, a vertex taken
// when its merit is smaller (or equal, with parmu exactly 0, and a smaller
// violation). Sets f, maxConViol, maxProjGrad (parmu) and slope (the
// merit) from it and its merit into *phimin.
int32_t znlpnmcbest(NlpState* s, double parmu, double* phimin);
