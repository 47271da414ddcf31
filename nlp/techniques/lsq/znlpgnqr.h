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

#include "nlp/hessian/znlpqrpivot.h"

// Products with the factor's Q over its first k reflections (m rows, row
// stride ld; the two unit counts and the unused output keep the kernel's
// argument list).
// Mode 3: y <- Q'y; then with b: b[0..k-1] solves R_k b = y[0..k-1]
// (strict upper part from A, diagonal from diag; a zero diagonal gives 0);
// with xb: xb = Q [y[0..k-1]; 0]. Returns the count of empty reflections.
// Mode 4: y[k..m-1] = 0, then y <- Q y. Returns 0.
int32_t znlpqrapply(int32_t mode, int32_t m, int32_t k, int32_t one, int32_t ld, int32_t one2, const double* A, double* y,
                    double* b, double* unused, double* xb, const double* diag);
