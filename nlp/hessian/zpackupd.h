// Updates of packed triangular arrays in place.
#pragma once

#include <cstdint>

// The upper factor R (packed by columns) of A = R'R after rows and columns
// k..l of A are shifted circularly: mode 1 to the right (l moves to k),
// any other mode to the left (k moves to l). The l - k rotations are left
// in work (cosines at 0.., sines at n..; 2n doubles) and applied to the m
// vectors of Z (element (i, u) at Z[i ldz + u]). l <= k is an internal
// error (zmisserr(12)).
void znlppackrotupd(int32_t mode, int32_t n, int32_t m, int32_t ldz, int32_t k, int32_t l, double* R, double* Z,
                    double* work);

// Applies the Householder transformations that the tridiagonal reduction
// leaves in A (row j: u_j, then h_j on the diagonal place) to v: mode 0 for
// j = n-1 down to 1, otherwise upward. Returns the number skipped for a
// scale below 1.491668147e-154.
int32_t znlppackupd(int32_t mode, int32_t n, const double* A, double* v);
