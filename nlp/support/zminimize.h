// A small active-set minimizer: Newton steps on a caller's model matrix in
// the free subspace, a growing ridge when that matrix is not positive
// definite, and a backtracking line search that stops at the first
// blocking bound or linear constraint and makes it active. It allocates
// nothing: every array lies in the caller's work record or is carved from
// its work area.
//
// Packed storage is the lower triangle row by row; packed column k of the
// Householder store of order n is the n - k doubles from k n - k(k-1)/2.
#pragma once

#include <cstdint>

struct MinControl {
  int32_t n;
  int32_t nact;         // active bounds or constraints, kept by the minimizer
  int32_t meq;          // linear equality rows (linear form)
  int32_t mineq;        // linear inequality rows (linear form)
  int32_t boundsform;   // nonzero: bounds; zero: linear constraints
  int32_t unused;
  int32_t setdefaults;  // nonzero: fields from maxiter on take their defaults
  int32_t maxiter;      // 50
  int32_t finalcall;    // 0: no update call at the end under a ridge
  int32_t noextrap;     // 1: no extrapolation in the line search
  double tol;           // 1e-6: relative pivot tolerance
  double maxdamp;       // 1024
  double damp0;         // 0.3125
  double dampfac;       // 4
};

struct MinWork {
  double* area;     // divided by the minimizer
  double* H;        // model matrix, packed (the update callback fills it)
  double* g;        // gradient (the update callback fills it)
  double* reduced;  // the reduced vector of the last step, n
  double* x0;       // start of the current line search, n
  double* x;        // the current point, n (read by the objective callback)
  double* A;        // constraint rows, meq + mineq rows of n, equalities first
  double* b;        // A_i x = b_i or A_i x >= b_i
  double* F;        // factor area (set to the start of area)
  double* free;     // bounds form: 1.0 free, 0.0 at a bound; linear form: a scratch row
  double* lower;    // bounds form
  double* upper;
  double* P;        // Householder store of the active rows (linear form)
  double* beta;     // their factors
  double f;
  double fPrev;
  int32_t* active;  // the active list, -1 after its last entry
};
static_assert(sizeof(MinWork) == 17 * 8);

using MinObjectiveFn = double (*)(void* ctx);
using MinUpdateFn = void (*)(void* ctx);
using MinTestFn = int32_t (*)(void* ctx);  // 0 converged; r < 0 release entry -1-r; else go on

// 0 converged; 1 iteration limit (or no progress); 3 the ridge would pass
// maxdamp (x is x0 again); 4 at convergence under a ridge, the model is
// not positive definite; 5 the start point violates a bound or constraint.
int32_t zminimize(void* ctx, MinWork* work, MinControl* control, double* damping, MinObjectiveFn objective,
                  MinUpdateFn update, MinTestFn test);

// Row k of a packed Cholesky factor in place; returns the pivot's d.
double zpackcholrow(int32_t k, double* L, double tol);
// L y = b in place; L' x = y in place (a zero diagonal gives 0).
void zpackfwdsolve(int32_t m, const double* L, double* b);
void zpackbacksolve(int32_t m, const double* L, double* y);
// Packed lower triangle to a full n x n matrix (row stride n).
void zpacktosq(const double* L, double* S, int32_t n);
// The trailing block of S from (k-1, k-1) (row stride ld) to packed storage
// of order n - k + 1.
void zsqtopack(const double* S, double* L, int32_t k, int32_t n, int32_t ld);
// The reflection k that maps a[k ld], a[(k+1) ld], ... onto its first
// element; 1 (and beta 0) for a zero vector.
int32_t zhousegen(double* a, double* P, double* beta, int32_t k, int32_t ld, int32_t n);
// Applies reflection k to a[k ld], ...; 1 and no change when beta is 0.
int32_t zhouseapply(double* a, const double* P, int32_t k, double beta, int32_t ld, int32_t n);
