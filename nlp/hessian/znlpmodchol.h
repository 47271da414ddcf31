// Modified Cholesky factorization of a symmetric matrix that need not be
// positive definite: P(A + E)P' = LL' with a non-negative diagonal E kept
// small. Ordinary pivoted Cholesky steps run while the matrix is safely
// positive definite; then each modification comes from Gerschgorin bounds
// of the remaining submatrix, and the last 2 x 2 block from its
// eigenvalues.
//
// A is packed (lower triangle by rows, element (i, k), k <= i, at
// i(i+1)/2 + k) and receives L in the same layout, for the permuted order.
// perm[j] is the input index that ended at position j. E (optional, n
// values) receives the modification at each position; bounds (n values)
// is work. Nothing is allocated.
#pragma once

#include <cstdint>

// Returns the largest modification (0 when none was needed). tau1 and tau2
// at or below 0 become (2^-53)^(1/3).
double znlpmodchol(int32_t n, int32_t* perm, double tau1, double tau2, double* A, double* E, double* bounds);
