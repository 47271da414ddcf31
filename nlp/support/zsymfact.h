// Symmetric indefinite factorization (diagonal pivoting with 1 x 1 and
// 2 x 2 blocks), its inverse, the equilibrating driver of the optimizer's
// Hessian set-up, and the Householder reduction to tridiagonal form.
//
// Matrices are packed symmetric: the lower triangle row by row, element
// (r, c), c <= r, at r(r+1)/2 + c.
#pragma once

#include <cstdint>

// The determinant mantissa * 10^exponent and the pivots' inertia.
struct SymDetInertia {
  double mantissa;   // magnitude in [1, 10), or 0
  double exponent;
  double positive;
  double negative;
  double zero;
};
static_assert(sizeof(SymDetInertia) == 40);

// Factors the packed matrix ap in place. tol[i] is the magnitude at or
// below which row i's pivot counts as zero (interchanged with the rows).
// kpvt: p for a 1 x 1 pivot interchanged with row p (p = k without one),
// ~p on both rows of a 2 x 2 pivot, k for a zero pivot. rec may be null.
// Returns the number of pivots treated as zero.
int32_t zbkfact(int32_t n, double* tol, SymDetInertia* rec, double* ap, int32_t* kpvt);

// Overwrites a factorization without zero pivots by the packed inverse;
// work holds n doubles.
void zbksolve(int32_t n, double* ap, const int32_t* kpvt, double* work);

// The Hessian set-up's driver: storage 2 is a diagonal of n values, any
// other value packed storage. Equilibrates by the square roots of the
// diagonal unless the smallest is at most 1.491668147e-153, factors and,
// when factonly is 0, inverts. 0, 1 (packed and equilibrated) or -1 (a
// pivot judged zero; the determinant is then 0). s and tol may be one
// array when factonly is nonzero.
int32_t zsymsolvedrv(int32_t factonly, int32_t storage, int32_t n, double atol, double rtol, double dtol,
                     double* a, SymDetInertia* rec, double* s, double* tol, int32_t* kpvt);

// Reduces the packed matrix to tridiagonal form. w (4n doubles) receives
// the diagonal in [0, n), the subdiagonal in [2n, 3n) (e[i] couples rows
// i-1 and i, e[0] = 0) and its squares in [3n, 4n); [n, 2n) is scratch.
void zfactsing(int32_t n, double* ap, double* w);
