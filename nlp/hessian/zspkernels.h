// Sparse symmetric kernels: the product of a sparse symmetric matrix with a
// vector, the minimum-degree elimination that orders the variables and
// finds the fill, the row pattern of the Cholesky factor, loading and
// factoring (over all variables or over the free ones only), solves,
// products with the factor and its transpose, and the updates of the factor
// when one variable enters or leaves the free set.
//
// Storage. A sparse n x n matrix is two parallel arrays idx (int32) and val
// (double): idx[0..n] are absolute row starts (row i holds the positions
// idx[i] <= p < idx[i+1], the first at least n+1), idx[p] the column of
// entry p, val[i] (i < n) the diagonal, val[p] the entry's value. The
// symmetric matrix A holds each off-diagonal pair once, in the row of the
// larger index. The factor L uses the same layout in factor order: row k
// lists ascending columns j < k, val[k] = 1/L(k,k) (0 for a failed pivot).
// posOf[i] is the position of variable i, varAt[k] the variable at position
// k. freeIdx[i] < 0 marks variable i fixed, else its index in a reduced
// vector; freeAtPos[k] is the same by position.
//
// Permuted solves and products apply their map in place: the map array
// holds marks during the call and its own contents again on return; an
// entry outside 0..n-1 is reported as an internal error (zmisserr(3)) and
// the vector is then left unpermuted. With a null map or n < 2 the vector
// must already be in factor order.
//
// Other names of these kernels and fields:
//   znlpsporder = znlpspmindeg       znlpspsymbolic (of the Hessian set-up) = znlpsppattern
//   znlpspcholfree = znlpspcholfactm znlpspcholsolve = znlpspsolve
//   znlpspfreesolve = znlpspsolvem   znlpspmultr = znlpspltmul
//   znlpspldlsolve = znlpsplmulmask  znlpspfixvar = znlpspdelvar
//   znlpspfreevar = znlpspaddvar     znlpspfreeupd = znlpspinsrot
//   spOrder = posOf, spPos = freeIdx, spPerm = freeAtPos, spFacStart = L's idx.
// The row-merge symbolic factorization of the rest of the sparse library
// keeps the name znlpspsymbolic; it is a different routine.
#pragma once

#include <cstdint>

// y = A x (n values). With freeIdx, x and y are reduced vectors and fixed
// rows and columns are left out.
void znlpspsymv(const int32_t* freeIdx, int32_t n, const int32_t* aIdx, const double* aVal, const double* x,
                double* y);

// Minimum-degree elimination over A's pattern (or in the given order
// varAt when givenOrder is set). *size: in the capacity of the list slots,
// out 2n + 1 + (off-diagonal entries of the factor). 0; 1 when the slots
// run out while the lists are built; -(step+1) when they run out at an
// elimination step.
int32_t znlpspmindeg(int32_t n, int32_t* size, const int32_t* aIdx, int32_t* varAt, int32_t* posOf,
                     int32_t* listLen, int32_t* listHead, int32_t* listNode, int32_t* listNext,
                     int32_t givenOrder);

// The factor's row pattern from the elimination lists into lIdx. *size: in
// the room of lIdx, out lIdx[n]. 0, or 1 when the room is too small.
int32_t znlpsppattern(int32_t n, int32_t* size, const int32_t* varAt, const int32_t* posOf,
                      const int32_t* listLen, const int32_t* listHead, const int32_t* listNode,
                      const int32_t* listNext, int32_t* lIdx);

// Loads A's values into L's pattern (rows k0..k1-1); masked when both masks
// are given, rebuilding freeAtPos.
void znlpspscatter(const int32_t* freeIdx, int32_t* freeAtPos, int32_t k0, int32_t k1, const int32_t* aIdx,
                   const int32_t* lIdx, const int32_t* posOf, const double* aVal, double* lVal);

// Row-by-row Cholesky factorization of rows k0..k1-1 (loading A first when
// load is set). 0; else -(k+1) for the first pivot below -tol, or k+1 for
// the last pivot in [-tol, tol] when none fell below -tol.
int32_t znlpspcholfact(int32_t load, int32_t k0, int32_t k1, double tol, const int32_t* aIdx,
                       const int32_t* lIdx, const int32_t* posOf, const double* aVal, double* lVal);
// The same over the free variables only.
int32_t znlpspcholfactm(int32_t load, const int32_t* freeIdx, int32_t* freeAtPos, int32_t k0, int32_t k1,
                        double tol, const int32_t* aIdx, const int32_t* lIdx, const int32_t* posOf,
                        const double* aVal, double* lVal);

// Solves L L' x = b in place; with posOf, b and x in the variables' order.
void znlpspsolve(int32_t n, int32_t* posOf, const int32_t* lIdx, const double* lVal, double* x);
// The same on a reduced vector over the free positions.
void znlpspsolvem(int32_t n, const int32_t* freeAtPos, const int32_t* lIdx, const double* lVal, double* x);

// Half solves and products, in place. masked: map is freeAtPos and x a
// reduced vector; otherwise map is varAt (or null) and x is gathered into
// factor order before the work and scattered back after it.
void znlpspfwdsolve(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x);   // L y = b
void znlpsptrisolve(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x);   // L' z = y
void znlpsplmulmask(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x);   // x = L x
void znlpspltmul(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x);      // x = L' x

// First step of bringing variable j into the free set (freeAtPos still
// without j). Solves for the new row into w (factor order) and its pivot
// r. 0; +-(s+1) for a pivot that is too small (r is then 0 and nothing is
// stored). When j's position s is after every free position the row is
// stored; otherwise znlpspinsrot finishes the insertion.
int32_t znlpspaddvar(int32_t n, int32_t j, const int32_t* freeIdx, const int32_t* freeAtPos, int32_t reserved,
                     const int32_t* aIdx, const int32_t* lIdx, const int32_t* posOf, const double* aVal,
                     double* lVal, double* r, double* w);
// Puts the new row at j's position and rotates the later free rows (freeIdx
// already marks j free; freeAtPos is rebuilt). rot: 2n, cosines then sines.
void znlpspinsrot(int32_t n, int32_t j, double r, const int32_t* freeIdx, int32_t* freeAtPos, const int32_t* lIdx,
                  const int32_t* posOf, double* lVal, double* rot, double* w);
// Takes variable j out of the free set (freeIdx already marks it fixed;
// freeAtPos is rebuilt), restoring the triangle by rotations left in rot by
// the reduced index of each later free variable. v: work of n.
void znlpspdelvar(int32_t n, int32_t j, const int32_t* freeIdx, int32_t* freeAtPos, const int32_t* lIdx,
                  const int32_t* posOf, double* lVal, double* rot, double* v);

// In-place map application with marks restored (shared with the rest of the
// sparse library). scatter: x_new[map[i]] = x[i]; else x_new[i] = x[map[i]].
// False (after one report per bad entry) when an entry is outside 0..n-1.
bool zspapplymap(int32_t n, int32_t* map, double* x, bool scatter);
// Position of column c in row k of a sparse factor (sorted rows), or -1.
int32_t zspfind(const int32_t* idx, int32_t k, int32_t c);
