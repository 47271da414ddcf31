// Symmetric indefinite factorization of a packed matrix by diagonal
// pivoting with 1 x 1 and 2 x 2 blocks (the partial pivoting rule with
// alpha = (1 + sqrt(17))/8), working from the last row up, and its solves.
//
// The matrix is packed symmetric: the lower triangle row by row, element
// (i, j), j <= i, at i(i+1)/2 + j. After the factorization the array holds
// the blocks of D and the negated multipliers of U in A = U D U'.
// ipiv (0-based): p for a 1 x 1 pivot interchanged with row p (k without an
// interchange); -(p+1) on both rows of a 2 x 2 block whose first row was
// interchanged with p; k on a negligible column.
#pragma once

#include <cstdint>

// Factors A in place. A pivot column whose largest magnitude is at most tol
// is negligible: it is left as it stands and counted. When det is not null
// it receives the determinant's mantissa (1 <= |m| < 10, or 0) and
// exponent of 10, then the numbers of positive, negative and negligible
// pivots. Returns the number of negligible pivots.
int32_t zsymindfact(int32_t n, double tol, double* det, double* A, int32_t* ipiv);

// Solves A X = B with a factorization whose count was 0; B holds nrhs
// columns of a row-major array with row stride ldb.
void zsymindsolve(int32_t n, int32_t nrhs, int32_t ldb, const double* A, double* B, const int32_t* ipiv);

// The restricted solve: every interchange is applied, but only the 1 x 1
// pivots above tol eliminate and divide; the components of 2 x 2 blocks
// and of pivots at or below tol are only permuted.
void znlpsymindsolve2(int32_t n, int32_t nrhs, int32_t ldb, double tol, const double* A, double* B,
                      const int32_t* ipiv);
