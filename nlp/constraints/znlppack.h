// Packed matrix kernels of the constraint routines: solves with the packed
// anti-triangular factor of the active constraints, products, structural
// edits and projections of packed symmetric matrices between the full
// variable space, the free variables and the null space of the active
// constraints.
//
// A packed symmetric matrix of order m holds its lower triangle row by row:
// element (i, j), j <= i, at i(i+1)/2 + j. The factor of the active
// constraints holds p stored columns; column k starts at k(k+1)/2 and holds
// its pivot first, then its components along the directions of constraints
// k-1, k-2, .., 0. A basis Z is the first r columns of a row-major matrix
// with row stride ld.
//
// The kernels trust their counts and index lists, and every work vector
// comes from the caller; only znlppackreduce takes a block of its own (m x
// 32 doubles, for H_FF Z a block of columns at a time), and without it
// forms S column by column, with the same values.
#pragma once

#include <cstdint>

struct NlpState;

// Position of element (i, j) of a packed symmetric matrix, either order.
inline int64_t znlppackpos(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Mode 1: T x = b; mode 2: T' x = b, T the p stored columns. A pivot of
// magnitude at most tol fails: 1 in mode 1, the column's index + 1 in mode
// 2, with the components solved before it left in x. 0 on success.
int32_t znlppacktrisolve(int32_t mode, int32_t p, double tol, const double* T, const double* b, double* x);

// y = A x (A of order m), or y = A(idx, idx) x with A of the full order and
// x, y in the order of idx (m entries). m <= 0 does nothing.
void znlppackprod(int32_t m, const int32_t* idx, const double* A, const double* x, double* y);

// Structural edits in place (flags: 0 = the variable is kept):
// 1 delete row and column k of the matrix of order n;
// 2 delete variable k from the matrix of the flag-0 variables plus k;
// 3 compress to the variables with flag 0;
// 4 zero row and column k (placed among the flag-0 variables) and set its
//   diagonal to *value;
// 5 insert variable k, with zero off-diagonal entries and diagonal *value,
//   into the matrix of the flag-0 variables (A must have room).
void znlppackedit(int32_t op, int32_t n, int32_t k, const int32_t* flags, const double* value, double* A);

// S = Z' H(idx, idx) Z, packed of order r; H is the diagonal (kind 2, n
// values) or packed of order n. w1 (m doubles) is overwritten; w2 (n
// doubles, or null) holds one unpacked row of H at a time.
void znlppackreduce(int32_t kind, int32_t n, int32_t m, int32_t r, int32_t ld, const int32_t* idx, const double* H,
                    const double* Z, double* S, double* w1, double* w2);

// B = A(idx, idx), packed of order m. Kind 2: A is a diagonal of n values
// (copied into w1 first, so B may be A) and B is a packed diagonal matrix.
// Other kinds with B == A: idx is a permutation of 0 .. n-1 whose first m
// entries are the wanted variables; the matrix is permuted in place, the
// leading block is the result, idx is restored, and an idx that is not a
// permutation of 0 .. n-1 ends the step with 9999.
void znlppackproj(int32_t kind, int32_t n, int32_t m, int32_t* idx, double* A, double* B, double* w1, double* w2);

// H := Z' diag(H(idx, idx)) Z in place, packed of order r; w holds m doubles.
void znlppackreddiag(int32_t m, int32_t r, int32_t ld, const int32_t* idx, double* H, const double* Z, double* w);

// y = H x by stored-Hessian case: 2 the diagonal (y[i] = A[idx[i]] x[i]),
// 1 the sparse storage, any other the packed matrix (as znlppackprod).
void znlphessprodalt(NlpState* state, int32_t hcase, int32_t n, const int32_t* idx, const double* A, const double* x,
                     double* y);

// S(idx[i], idx[s]) = (Z A Z')(i, s) for s <= i < m, A packed of order r,
// written into the packed matrix S of the full order; w holds r doubles.
void znlppackbackproj(int32_t m, int32_t r, int32_t ld, const int32_t* idx, const double* A, const double* Z,
                      double* S, double* w);

// Modes 0, 1: S = Z' A Z (order k, A of order n); modes 2, 3: S = Z A Z'
// (order n, A of order k). Z is n x k with row stride ld. Modes 1 and 3 add
// to S. w holds max(n, k) doubles.
void znlppackcongr(int32_t mode, int32_t n, int32_t k, int32_t ld, const double* A, const double* Z, double* S,
                   double* w);

// S = B A B for packed symmetric A and B of order n, added to S when add is
// non-zero.
void znlppacktriple(int32_t add, int32_t n, const double* A, const double* B, double* S);
