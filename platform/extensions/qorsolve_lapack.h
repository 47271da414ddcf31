// The LAPACK side of the solver extension: in-place inverse and full sweep
// of large square matrices.
//
// Both refuse rather than approximate: a refused matrix is handed back to
// the core, whose own factorization and pivot rules then decide (and
// report) what happens to it. Data is row-major; its content after a
// refusal is unspecified, and the caller refills it. The caller's
// floating-point environment, sticky flags included, is left as it was.
#pragma once

#include <cstdint>

enum HkSolveStatus : int32_t {
  HK_SOLVE_OK = 0,
  HK_SOLVE_REFUSED = 1,  // the numerics are left to the core
  HK_SOLVE_NOMEM = 2,    // work storage refused
};

// Replaces the n x n matrix in data by its inverse (LU with partial
// pivoting, then the inverse from the factors). Refused for n < 1, an exact
// zero pivot, a reciprocal condition number below n times the machine
// epsilon, or an inverse that is not finite.
int32_t hkSolveLapackInverse(double* data, int32_t n);

// Replaces the symmetric n x n matrix in data by its sweep on all n pivots
// in order, which is its inverse, from one triangle (Cholesky, then the
// inverse from the factor; the result is exactly symmetric). Refused for
// n < 1, a matrix that is not positive definite, a sweep pivot (a squared
// diagonal element of the factor) below 1e-12, or a result that is not
// finite: the core's sweep zeroes the rows of such pivots.
int32_t hkSolveLapackSweep(double* data, int32_t n);
