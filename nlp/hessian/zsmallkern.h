// Small dense kernels of the techniques: the Cholesky factor of a symmetric
// tridiagonal matrix and its solve, a permutation applied in place, the
// vector that goes with a column of a packed upper-triangular factor, and
// the triangular condition estimate on packed storage.
#pragma once

#include <cstdint>

// L L' of the tridiagonal matrix with diagonal d and off-diagonal e[1..n-1]
// (e[i] couples i-1 and i): L's diagonal l and subdiagonal m (m[0] = 0).
// 0, or the position (from 1) of the first pivot not above tol max(1, max |d|, |e|).
int32_t znlpsmallchol(int32_t n, double tol, const double* d, const double* e, double* l, double* m);
// Solves L L' x = b with that factor; 0, or 1 for a diagonal element below
// the smallest normal double.
int32_t znlpbidiagsolve(int32_t n, const double* l, const double* m, const double* b, double* x);
// In place: direction 0 gathers (x'[i] = x[perm[i]]), any other scatters
// (x'[perm[i]] = x[i]); perm is marked while the cycles are followed and
// holds its values again on return. An entry outside 0..n-1 ends the step.
void znlpidxmark(int32_t direction, int32_t n, int32_t* perm, double* x);
// out (n values): out[k-1] = 1 and, when flag is 0, the back substitution
// out[i] = sum_{i<j<k} R(i,j) out[j] / R(i,i) with the packed upper R (by
// columns), then scattered through perm.
void znlpnullvec(int32_t ignored, int32_t flag, int32_t n, int32_t k, int32_t* perm, const double* R, double* out);
// The triangular condition estimate: job 0 a lower triangle packed by rows,
// otherwise an upper triangle packed by columns. Returns the estimate of
// 1 / ||T^-1||_1 (0 for n = 0); z receives the normalized vector.
double znlptrrcond(int32_t job, int32_t n, const double* T, double* z);
