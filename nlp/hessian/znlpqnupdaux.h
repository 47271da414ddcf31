// Rank-one modifications of a packed L D L' factor (lower triangle by rows:
// d_i at (i, i), L(i, j) below it, the unit diagonal of L not stored).
#pragma once

#include <cstdint>

// L D L' becomes the factor of L D L' + sigma z z' (the composite t-method;
// the recurrence form chosen per column by the ratio against 4). r > 0 is
// the current rank, and a downdate that would leave the matrix indefinite
// stops at eps; r <= 0 means rank -r that may change: a downdate then makes
// the matrix exactly singular, and an update meeting an absent pivot (d <=
// 0) creates it. Returns the new rank. z is overwritten, w (work) too when
// sigma < 0. n <= 0 returns |r| and touches nothing.
int32_t znlpqnupdaux(int32_t n, int32_t r, double eps, double sigma, double* F, double* z, double* w);
