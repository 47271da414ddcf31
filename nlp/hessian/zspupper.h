// The upper form of the sparse factor and the rest of the sparse library:
// its patterns, loads, factorizations (Cholesky, masked Cholesky, signed
// U'SU for indefinite matrices, LU for a symmetric pattern), solves and
// products, unsymmetric products and residuals, packed quadratic forms and
// the tangent and adjoint sweeps of the factor.
//
// Upper form: the row storage of the lower form (zspkernels.h) in factor
// order, row k listing the later positions j > k; val[k] = 1/U(k,k) (0 for
// a failed pivot), the entries U(k,j), with U'U = P A P'. A's input may be
// lower or upper storage: entry (i, j) goes to row min(pos i, pos j).
// Two-block layout (an unsymmetric matrix with a symmetric pattern): the
// value array has idx[n] + nnz elements; entry p holds a(i,j) at p and the
// mirror a(j,i) at p + nnz. An LU factor keeps U in the first block
// (reciprocal diagonal) and L(j,k) of the unit lower L at entry (k, j) of
// the second. Signed factors flag each negative pivot with the character
// '1' ('0' elsewhere); a flagged row is stored scaled by -1/sqrt|d|.
// Z, D, G of the sweeps are laid out like a factor's value array.
#pragma once

#include <cstdint>

// The upper pattern from the elimination lists of znlpspmindeg.
int32_t znlpsppatternu(int32_t n, int32_t* size, const int32_t* varAt, const int32_t* posOf,
                       const int32_t* listLen, const int32_t* listHead, const int32_t* listNode,
                       const int32_t* listNext, int32_t* uIdx);
// The upper pattern for a given order varAt by row merging (posOf out;
// buf: n integers). 0, or 1 when the room *size is too small.
int32_t znlpspsymbolic(int32_t n, int32_t* size, const int32_t* aIdx, const int32_t* varAt, int32_t* posOf,
                       int32_t* buf, int32_t* uIdx);
// Loads A: mode 0 both blocks, 1 symmetric, 2 masked symmetric (rebuilds
// freeAtPos). An entry without a place is an internal error.
void znlpsploadu(int32_t mode, const int32_t* freeIdx, int32_t* freeAtPos, int32_t n, const int32_t* aIdx,
                 const int32_t* uIdx, const int32_t* posOf, const double* aVal, double* uVal);

// Factorizations; ptr (n) row pointers, w accumulators of n.
int32_t znlpspcholfactu(int32_t load, int32_t n, double tol, const int32_t* aIdx, const int32_t* uIdx,
                        const int32_t* posOf, int32_t* ptr, const double* aVal, double* uVal, double* w);
int32_t znlpspcholfactum(int32_t load, const int32_t* freeIdx, int32_t* freeAtPos, int32_t n, double tol,
                         const int32_t* aIdx, const int32_t* uIdx, const int32_t* posOf, int32_t* ptr,
                         const double* aVal, double* uVal, double* w);
int32_t znlpsplufact(int32_t load, int32_t n, double tol, const int32_t* aIdx, const int32_t* uIdx,
                     const int32_t* posOf, int32_t* ptr, const double* aVal, double* uVal, double* wL, double* wU);
int32_t znlpspsignfact(int32_t load, int32_t n, double tol, const int32_t* aIdx, const int32_t* uIdx,
                       const int32_t* posOf, const double* aVal, double* uVal, char* signFlag);

// Solves and products, in place; with posOf (or varAt) the vector is in the
// variables' order.
void znlpsplusolve(int32_t n, int32_t* posOf, const int32_t* uIdx, const double* uVal, double* x);
void znlpspsolveu(int32_t n, int32_t* posOf, const int32_t* uIdx, const double* uVal, double* x);
void znlpspsolveum(int32_t n, const int32_t* freeAtPos, const int32_t* uIdx, const double* uVal, double* x);
void znlpspsignsolve(int32_t n, int32_t* posOf, const int32_t* uIdx, const double* uVal, double* x,
                     const char* signFlag);
void znlpspfwdsolveu(int32_t n, int32_t* varAt, const int32_t* uIdx, const double* uVal, double* x);   // U' y = b
void znlpspbacksolveu(int32_t n, int32_t* varAt, const int32_t* uIdx, const double* uVal, double* x);  // U x = y
void znlpspumul(int32_t n, int32_t* varAt, const int32_t* uIdx, const double* uVal, double* x);        // x = U x
void znlpsplmul(int32_t n, int32_t* varAt, const int32_t* lIdx, const double* lVal, double* x);        // x = L x

// y = A x for the two-block layout (reduced with freeIdx).
void znlpspgemv(const int32_t* freeIdx, int32_t n, const int32_t* aIdx, const double* aVal, const double* x,
                double* y);
// r = b - A x (symmetric, or two-block); the root-mean-square of r. n < 1
// gives 0 and writes nothing.
double znlpspresid(int32_t n, const int32_t* aIdx, const double* aVal, const double* x, const double* b, double* r);
double znlpspresidu(int32_t n, const int32_t* aIdx, const double* aVal, const double* x, const double* b,
                    double* r);
// T = X' A X, packed lower by rows (m(m+1)/2); X(i, j) at X[i ld + j];
// w: n doubles. n < 1 gives zeros.
void znlpspxtax(int32_t n, int32_t m, int32_t ld, const int32_t* aIdx, const double* aVal, const double* X,
                double* T, double* w);
// T = X' M X with M = P' B A P, where P gathers by varAt, A is the pass
// w_k = w_k / val[k] + sum_i F(k,i) w_i for k ascending and B the same
// pass for k descending, both over the factor arrays as given (on a lower
// factor B is L; on an upper factor A is U).
void znlpspxtbx(int32_t n, int32_t m, int32_t ld, int32_t* varAt, const int32_t* fIdx, const double* fVal,
                const double* X, double* T, double* w);

// The adjoint sweep: Z holds the adjoint of U and receives that of A
// (entry (k, j): the symmetric pair a_kj = a_jk). last = n - 1. Rows whose
// diagonal value is below tol are passed over.
void znlpsprevsweep(int32_t last, double tol, const int32_t* uIdx, const double* uVal, double* Z);
void znlpsprevsweeps(int32_t last, double tol, const int32_t* uIdx, const double* uVal, double* Z,
                     const char* signFlag);
// The tangent sweep: D holds a symmetric direction dA and receives dU; G
// accumulates -dU (S + diag S) on the pattern, S the symmetric matrix of Z.
void znlpspfwdsweep(int32_t n, double tol, const int32_t* uIdx, const double* uVal, const double* Z, double* D,
                    double* G);
// On flagged rows it follows the stored factor (rows scaled by -1/sqrt|d|),
// as the signed adjoint sweep does.
void znlpspfwdsweeps(int32_t n, double tol, const int32_t* uIdx, const double* uVal, const double* Z, double* D,
                     double* G, const char* signFlag);
