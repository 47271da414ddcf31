// Numeric kernels of INV, SOLVE, DET, LOGABSDET, the matrix power and
// SWEEP, on row-major arrays of finite doubles.
//
// The handlers check their arguments (shape, missing values), allocate the
// result and the work arrays (sized with the *work helpers, which refuse
// what a 64-bit size cannot hold), decide on the host extensions, and turn
// the RC_ codes returned here into their messages. Triangular and diagonal
// matrices are recognised by qormatclass; a general matrix is singular only
// by the pivot rule of qorlusolve.
#pragma once

#include <cstdint>

// Kinds of square matrix. Only exact zeros make a triangle: an element
// dropped as small against the largest one can carry the solution (one
// element of 1e200 beside others of order 1 would let the triangle ignore
// the rest), whereas the general factorization scales each row by itself.
enum QorMatClass : int32_t {
  QOR_MAT_GENERAL = 0,
  QOR_MAT_DIAGONAL = 1,
  QOR_MAT_LOWER = 2,  // zeros above the diagonal
  QOR_MAT_UPPER = 3,  // zeros below the diagonal
};

struct QorMatShape {
  int32_t cls;    // QorMatClass
  double maxabs;  // largest magnitude of any element
  double tol;     // maxabs * QOR_TRI_TOL_FACTOR: the diagonal's singularity bound
};

// 50 x 2^-52 and three units more (bits 0x3D09000000000003).
constexpr double QOR_TRI_TOL_FACTOR = 1.110223024625157e-14;

// The result of the kernels below for a general matrix whose rows no exact
// scaling brings within range of each other (QOR_LU_UNSCALABLE of
// qorlusolve): the handler names the operation in its own message. It
// never leaves a handler.
constexpr int32_t QOR_RC_UNSCALABLE = 23;

// Classifies the n x n matrix a by one walk over its rows, which stops at
// the first pair of nonzero elements on either side of the diagonal.
QorMatShape qormatclass(const double* a, int32_t n);

// *bytes = rows * cols doubles in bytes; false (and 0) when either is
// negative or the size does not fit a 64-bit signed size.
bool qordoublebytes(int64_t rows, int64_t cols, int64_t* bytes);

// Work of qorinvkernel, qorsolvekernel, qordetkernel and
// qorlogabsdetkernel for a matrix of order n and class cls: a copy of the
// matrix (n x n doubles, general matrices only) and a work array (4n
// doubles for a general matrix; n for a triangular one in qorinvkernel).
// False when a size does not fit.
bool qorinvwork(int32_t cls, int32_t n, int64_t* copyBytes, int64_t* workBytes);
bool qorsolvework(int32_t cls, int32_t n, int64_t* copyBytes, int64_t* workBytes);

// r (n x n, not overlapping a) = the inverse of a. General: qorlusolvefrom
// factors a into copy and solves a X = I. Triangular: the triangle is
// packed into r, inverted by zpacktriinv with tolerance tol and unpacked;
// diagonal: 1 / a(i,i). RC_OK, or RC_SINGULAR for no acceptable pivot, a
// tol at most DBL_MIN, or a diagonal element at most tol in magnitude
// (triangular and diagonal cases). QOR_RC_UNSCALABLE in the general case
// (as for SOLVE, DET and LOGABSDET).
int32_t qorinvkernel(const double* a, int32_t n, const QorMatShape& shape, double* r,
                     double* copy, double* work);

// x (n x m) solves a x = b (x may be b). General: qorlusolvefrom into copy.
// Diagonal: each row of b times 1 / a(i,i), refusing |a(i,i)| <= tol.
// Triangular: forward or backward substitution column by column, refusing
// only a diagonal element at most DBL_MIN in magnitude when it is reached
// (the columns solved before stay in x). RC_OK or RC_SINGULAR (also for a
// tol at most DBL_MIN in the triangular and diagonal cases).
int32_t qorsolvekernel(const double* a, int32_t n, const QorMatShape& shape, const double* b,
                       int32_t m, double* x, double* copy, double* work);

// *det = the determinant of a. General: qorlusolve's determinant; a
// singular matrix gives 0. Triangular and diagonal: exp of the sum of the
// diagonal's logs with their sign; a diagonal element at most tol (or a
// tol at most DBL_MIN) gives 0. RC_OK, or RC_FAILED when the determinant
// overflows (*det is then the largest double in the general case and 0
// otherwise): the handler reports it before returning RC_FAILED.
int32_t qordetkernel(const double* a, int32_t n, const QorMatShape& shape, double* copy,
                     double* work, double* det);

// out = (log |det a|, sign), or (".", 0) for a singular matrix. RC_OK.
int32_t qorlogabsdetkernel(const double* a, int32_t n, const QorMatShape& shape, double* copy,
                           double* work, double* out);

// c (m x p) = a (m x k) . b (k x p), each element summed over ascending k
// from 0; c must not overlap a or b. Returns m.
int32_t qormatprod(double* c, const double* a, const double* b, int32_t m, int32_t k, int32_t p);

// An n x n product c = a . b for the matrix power: 0, or a status that
// stops the power (for products handed to a host library).
using QorMatProdFn = int32_t(void* ctx, double* c, const double* a, const double* b, int32_t n);

// The exponent of A ** v as an integer: RC_MISSING for a missing value
// (every NaN and infinity); RC_INDEXRANGE when v truncated toward zero is
// below -1 or does not fit 32 bits (above 2147483647 or below -2147483648);
// else RC_OK with *k >= -1 (-1 asks for the inverse).
int32_t qormatpowexponent(double v, int32_t* k);

// r (n x n) = a ** k for k >= 0, by repeated squaring from the lowest bit
// of k with the accumulated power on the left of each product. w holds
// 2 n^2 doubles (qordoublebytes(2 * n, n)). Products go through prod with
// ctx, or qormatprod when prod is null. Returns 0 or the first nonzero
// status of prod.
int32_t qormatpowkernel(double* r, const double* a, int32_t n, int32_t k, double* w,
                        QorMatProdFn* prod, void* ctx);

// out[i] = a ** p[i] for a 1 x 1 base: missing (the value missing) when a
// or p[i] is missing, else zpowerr; each element zpowerr fails for adds 1
// to *invalid. RC_WARN when any failed, else RC_OK.
int32_t qormatpowscalar(double a, const double* p, int64_t count, double missing, double* out,
                        int64_t* invalid);

// SWEEP's absolute pivot tolerance: smaller pivots zero their row and column.
constexpr double QOR_SWEEP_PIVOT_MIN = 1e-12;

// RC_INDEXRANGE when any of the count pivot numbers (counted from 1) lies
// below 1 or above m, compared as doubles; else RC_OK.
int32_t qorsweeppivotcheck(const double* pivots, int64_t count, int32_t m);

// True when the pivot numbers are exactly 1, 2, .., n.
bool qorsweepallpivots(const double* pivots, int64_t count, int32_t n);

// True when the two elements of every pair (i, j), (j, i) of a (n x n)
// differ by at most maxabs x 1.053671212772351e-08 (the square root of
// 2^-53). When they do and avg is given, avg becomes a with both elements
// of each differing pair replaced by their mean (avg may be a).
bool qorsweepsymmetrize(const double* a, int32_t n, double* avg);

// Work of qorsweepkernel: a row buffer (cols doubles) and a column buffer
// (rows doubles).
bool qorsweepwork(int32_t rows, int32_t cols, int64_t* rowBytes, int64_t* colBytes);

// Sweeps r (rows x cols) in place on each pivot in turn: pivots holds
// count pivot numbers counted from 1 (truncated toward zero), or is null
// for 1 .. min(rows, cols). A pivot below QOR_SWEEP_PIVOT_MIN in magnitude
// zeroes its row and column. Row updates run through zsafedaxpy, which
// raises floating-point exceptions. RC_OK, or RC_INDEXRANGE for a pivot
// number outside 1 .. min(rows, cols) (r untouched from that pivot on).
int32_t qorsweepkernel(double* r, int32_t rows, int32_t cols, const double* pivots, int64_t count,
                       double* rowbuf, double* colbuf);
