// Householder QR with column pivoting of a dense row-major matrix, and the
// products of its orthogonal factor with vectors.
//
// A is m x p with row stride lda, element (i, j) at A[i lda + j]. On return
// it holds R's strict upper triangle and, on and below the diagonal, the
// reflection vectors: the reflection of column l is v = A[l..m-1, l] with
// v_l its leading element, H_l = I - v v' / v_l; a leading element of 0
// marks an empty reflection. The diagonal of R goes to rdiag.
#pragma once

#include <cstdint>

// Pivot codes in jpvt (or none for no pivoting): > 0 an initial column kept
// at the front at position code - 1, < 0 a final column at position
// |code| - 1, 0 a free column pivoted by the largest remaining norm. On
// return jpvt[k] is the input column now at position k. Y (m x ny, row
// stride ldy) receives Q'Y. Columns whose remaining norm is <= tol are
// moved behind the others (with pivoting) or counted and left without a
// reflection. Returns the count of such columns, or -1 - k when no column
// is coded for position k. hvec: p doubles of work.
int32_t znlpqrpivot(int32_t m, int32_t p, int32_t ny, int32_t lda, int32_t ldy, int32_t* jpvt, double tol, double* A,
                    double* Y, double* rdiag, double* hvec);

// Products with the factor's Q over its first k reflections (m rows, row
// stride ld; the two unit counts and the unused output keep the kernel's
// argument list).
// Mode 3: y <- Q'y; then with b: b[0..k-1] solves R_k b = y[0..k-1]
// (strict upper part from A, diagonal from diag; a zero diagonal gives 0);
// with xb: xb = Q [y[0..k-1]; 0]. Returns the count of empty reflections.
// Mode 4: y[k..m-1] = 0, then y <- Q y. Returns 0.
int32_t znlpqrapply(int32_t mode, int32_t m, int32_t k, int32_t one, int32_t ld, int32_t one2, const double* A, double* y,
                    double* b, double* unused, double* xb, const double* diag);
