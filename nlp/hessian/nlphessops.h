// The stored-Hessian operations: one family that factors the Hessian (or a
// technique's approximation of it), solves with it, multiplies by it and
// inverts it, switching on the storage case. Every operation treats the
// factored Hessian as H = F F' with the family factor F of its case:
//   1 packed L D L' (unit L, pivots on the diagonal places): F = L D^1/2
//   2 packed Cholesky L: F = L
//   3 diagonal, F[i] = sqrt(h_i): F = diag
//   4 packed Cholesky of P H P' with diagonal pivoting: F = P' L P, where
//     (P x)[k] = x[hessPerm[k]]
//   5 diagonal with pivoting: F = P' diag P
//   6 sparse Cholesky factor over all variables in the order spOrder
//   7 sparse Cholesky factor over the free variables (spPos, spPerm)
// Case 0 derives the case from the state: 4 with bounds or linear
// constraints, else 2, plus 1 for diagonal storage. A case outside an
// operation's range, or a corrupt hessPerm, ends the step (abort 9999). An
// absent hessPerm is the identity.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

enum NlpHessCase : int32_t {
  HCASE_DERIVE = 0,
  HCASE_LDL = 1,
  HCASE_CHOL = 2,
  HCASE_DIAG = 3,
  HCASE_CHOL_PIVOT = 4,
  HCASE_DIAG_PIVOT = 5,
  HCASE_SPARSE = 6,
  HCASE_SPARSE_FREE = 7,
};

// Factors H (order n) into F (cases 1-7); 0, or k + 1 for the failed pivot
// of place k (its place gets min(d, -2 tol) and logDet -708.3964185); the
// sparse cases return the sparse status and -1/2 log det in logDet.
int32_t znlphessfactor(NlpState* state, int32_t hcase, int32_t n, double tol, double* logDet, double* H, double* F);

// b = H^-1 b (cases 1-7); 0, or 1 for a pivot too small.
int32_t znlphesssolve(NlpState* state, int32_t hcase, int32_t n, const double* F, double* b);
// v = H v (cases 1-6).
void znlphessprod(NlpState* state, int32_t hcase, int32_t n, const double* F, double* v);
// G = H^-1 from H itself (cases 1-3; G packed or diagonal); 0, i + 1 for a
// failed pivot (1, 2), 1 for a failed diagonal value (3).
int32_t znlphessinv(NlpState* state, int32_t hcase, int32_t n, double tol, const double* H, double* G);

// One factor at a time (cases 1-6): b = F^-1 b, b = F'^-1 b (0, or 1 for a
// pivot too small), v = F' v, v = F v.
int32_t znlphessop8(NlpState* state, int32_t hcase, int32_t n, const double* F, double* b);
int32_t znlphessop7(NlpState* state, int32_t hcase, int32_t n, const double* F, double* b);
void znlphessop17(NlpState* state, int32_t hcase, int32_t n, const double* F, double* v);
void znlphessop18(NlpState* state, int32_t hcase, int32_t n, const double* F, double* v);
