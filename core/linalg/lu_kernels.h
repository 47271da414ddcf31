// LU factorization with scaled partial pivoting, in place, and what follows
// it: a solve for a block of right-hand sides, the determinant, or the log
// of its absolute value with its sign.
//
// a is an n x n row-major matrix, overwritten. Below order 64 rows are
// never moved: a permutation vector says which stored row stands at each
// position, and after the factorization stored row perm[i] holds the
// multipliers of the unit lower factor in columns 0..i-1 and row i of the
// upper factor in columns i..n-1. From order 64 on, LAPACK's blocked
// factorization of the row-scaled matrix takes the same pivots (up to
// rounding), and a holds its column-major factor; perm still ends as the
// stored row at each position. Where the row-oriented reduction of A would
// overflow (a multiplier, a row update or an element of U beyond the
// largest double), the blocked one raises the overflow too, so both paths
// end alike; where only a product in a row update might (whose update
// overflows as its sum does), the row-oriented kernel factors the matrix
// at that order too, unless the blocked one ran in place and cannot go
// back to A (it then raises the overflow). The kernels allocate nothing
// and check no argument.
//
// A row whose largest magnitude is subnormal (its reciprocal may overflow)
// is factored multiplied by the power of two that brings that magnitude
// near 2^-511: exact, with the same pivots; its right-hand side is scaled
// alike and its pivot scaled back. Where the rows' largest magnitudes span
// more than 2^900 (A's own multipliers would underflow and its rows lose
// their updates), every other row is so scaled too, its largest magnitude
// brought into [1, 2), or as near as keeps each of its elements exact;
// when the scaled rows still span more than 2^1000 the matrix is refused
// (QOR_LU_UNSCALABLE). Such matrices take the row-oriented kernel at every
// order.
//
// work holds 4n doubles: the solution column, a copy of the right-hand-side
// column, the reciprocal of each row's largest magnitude, and in the space
// of the fourth n doubles the n 32-bit positions of the permutation and the
// n 32-bit powers of two of the rows.
//
// Row updates go through zaxpy3 in place, so they run masked and raise the
// first floating-point exception afterwards; a row whose multiplier times
// the largest element of its pivot row could exceed the largest double is
// updated by fused multiply-adds, so that it overflows only where its sums
// do, whatever the library's kernel. The dot products of the solve are
// zdotkernel's.
#pragma once

#include <cstdint>

// Statuses of qorlusolve and qorlulogdet.
enum QorLuStatus : int32_t {
  QOR_LU_OK = 0,
  QOR_LU_NOPIVOT = 2,    // a reduction step found no acceptable pivot
  QOR_LU_LASTPIVOT = 3,  // the last pivot was not acceptable (also n < 1)
  QOR_LU_UNSCALABLE = 4, // the rows' scales span beyond what exact scaling brings in range
  QOR_LU_OVERFLOW = 100, // the determinant overflows
};

// Modes of qorlusolve.
enum QorLuMode : int32_t {
  QOR_LU_SOLVE = 0,  // solve A X = B; X replaces the n x m block b
  QOR_LU_DET = 2,    // store the determinant in b[0]
};

// The smallest scaled pivot the factorization accepts: a pivot's magnitude
// times the reciprocal of its row's largest magnitude before the reduction.
constexpr double QOR_LU_PIVOT_MIN = 5.684341886080804e-14;

// Factors a, then by mode:
// - QOR_LU_SOLVE: solves for the m columns of the row-major n x m block b
//   (column c at stride m); with m <= 0 only factors. A failed
//   factorization leaves b untouched.
// - QOR_LU_DET: b[0] = the determinant, as exp of the sum of the pivots'
//   logs with their sign; a single pivot above 1.3407807929943e154 or a
//   log sum above 709.782712893384 stores the largest double and returns
//   QOR_LU_OVERFLOW; a pivot below 1.491668147e-154 (the first in order to
//   cross either bound decides) stores 0. A failed factorization stores 0.
// Returns a QorLuStatus.
int32_t qorlusolve(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode);

// Factors a; on QOR_LU_OK, out[0] = the sign of the determinant (+1 or -1)
// and out[1] = the sum of the logs of the pivots' magnitudes. Otherwise
// out is untouched.
int32_t qorlulogdet(double* a, double* out, int32_t n, double* work);

// The same from src, left as it is, into the n x n array a, which receives
// the factor (a may be src). From order 64 on, the copy, the row scaling
// and the transposition are one pass over src; the factor is the one the
// in-place forms make, bit for bit.
int32_t qorlusolvefrom(const double* src, double* a, double* b, int32_t n, int32_t m, double* work,
                       int32_t mode);
int32_t qorlulogdetfrom(const double* src, double* a, double* out, int32_t n, double* work);

// The in-place forms with the order from which the blocked factorization
// runs (the forms above use 64), so that one matrix can go through either
// path.
int32_t qorlusolveat(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode,
                     int32_t blockedFrom);
int32_t qorlulogdetat(double* a, double* out, int32_t n, double* work, int32_t blockedFrom);
