// Dense kernels of the robust module's subset fits.
#pragma once

#include <cstdint>

// Orthogonalises v (m values, stride incv) against the n columns of Q (m x
// n, leading dimension ldq), with reorthogonalisation: the n projection
// coefficients go to r (stride incr), the normalised remainder stays in v
// and its norm in *rnorm. work: n + m doubles. 0, or -1 (m < n), -2 (v of
// no norm), -3 (ten passes did not settle).
int32_t zrobgsorth(int32_t m, int32_t n, int32_t ldq, int32_t incv, int32_t incr, const double* q, double* v,
                   double* r, double* rnorm, double* work);

// The plane rotation that zeroes *b: c a + s b = r, -s a + c b = 0; *a
// becomes r (the sign of the larger component, of b on a tie), *b 0.
void zrobgivens(double* a, double* b, double* c, double* s);

// Removes row k of the subset from A' = Q R (Q m x m by rows, R packed by
// columns): columns 0 .. p-2 then factor the other rows and column p-1 is
// free. work: p doubles. Returns 0.
int32_t zrobqrdel(int32_t m, int32_t p, int32_t k, double* q, double* r, double* work);

// LU factorisation with partial pivoting of the n x n matrix a (row
// storage, leading dimension lda), multipliers stored negated: the number
// of pivots of magnitude at most tol. det (or null) receives {mantissa,
// power of ten}.
int32_t zroblufact(int32_t n, int32_t lda, double tol, double* det, double* a, int32_t* ipvt);

// Solves A x = b (job 0) or A' x = b for nrhs columns of b (leading
// dimension ldb) with the factors of zroblufact; returns nrhs.
int32_t zroblusolve(int32_t job, int32_t n, int32_t nrhs, int32_t lda, int32_t ldb, const double* a, double* b,
                    const int32_t* ipvt);
