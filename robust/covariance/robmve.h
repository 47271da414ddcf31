// The robust covariance estimators (MVE, MCD): their driver, the
// estimator, the subset evaluations and the dense kernels they use.
#pragma once

#include <cstdint>

#include "robust/robstate.h"

struct ValueDesc;

// The driver of MVE (kind 0) and MCD (kind 1).
int32_t zrobcovdrv(int32_t kind, ValueDesc** args, int32_t nargs);

// The MVE estimator: 0, or negative when the estimation failed.
int32_t zrobmvecore(SubsetSearchState* s, int32_t startFlag);

// Adds the p values x to sum and x x' to the packed lower triangle cross.
void zrobaccum(int32_t p, const double* x, double* sum, double* cross);

// Means, standard deviations, covariance (divisor n - 1) and correlation
// of the rows of s->x; prints ClassicalCov and ClassicalCorr. Returns 0.
int32_t zrobclassical(SubsetSearchState* s, double* location, double* sd, double* cross, double* cov, double* corr);

// Inverts the packed matrix in place and fills the squared distances of
// every observation from location: 0, or -1 when it is singular.
int32_t zrobmahal(SubsetSearchState* s, const double* location, double* matrix, double* dist);

// Exchange refinements of the kept subsets of p + 1 observations: mode 1
// every member against every outside observation, 2 in the order of the
// squared distances with the early end of a branch, 3 the members with
// the largest distances against the nearest outside observations. The
// best criterion, scale and subset take the best branch.
void zrobmverefine(SubsetSearchState* s, int32_t mode);
void zrobmverefine2(SubsetSearchState* s);
void zrobmverefine3(SubsetSearchState* s);

// Subset evaluations of the MVE search.
int32_t zrobmvefit(SubsetSearchState* s, double* logdet);
int32_t zrobmveupdate(SubsetSearchState* s, int32_t* valid, int32_t inObs, int32_t outObs, double* logdet);
// The criterion m^p sqrt(det V) (at most the largest double) and, when
// logCrit is given, its natural logarithm (-1.8e308 for m = 0), by which
// subsets compare without overflow.
double zrobmvecrit(SubsetSearchState* s, double logdet, double* m, double* logCrit = nullptr);

// Linear dependencies of a packed symmetric matrix (mode 2: a diagonal
// vector). flags receives '1' (independent) or '0' per variable.
int32_t zroblindep(int32_t report, int32_t mode, int32_t p, double absTol, double relTol, double floorTol,
                   const RobLabel* labels, const double* constants, double* a, double* work, double* d, double* t,
                   char* flags, void* manager, void** table, void** instance);
void zroblindeptab(int32_t report, int32_t p, int32_t dependent, const char* flags, const RobLabel* labels,
                   const double* constants, const double* d, const double* a, double* work, void* manager,
                   void** table, void** instance);

// Adds the row x (stride incx) to the packed upper triangular factor R
// (column j at j(j+1)/2): R'R + x x'. c, s receive the rotations.
void zrobcholrowadd(int32_t n, int32_t incx, double* r, const double* x, double* c, double* s);
// Removes the row x: 0, or -1 to -4 when it cannot be removed within tol.
int32_t zrobcholrowdel(int32_t n, int32_t incx, double tol, double* r, const double* x, double* c, double* s);

// Row updates of triangular factors in full row storage, with the columns
// of a right-hand side Z (leading dimension ldz) and residual norms rho
// (or null) carried along. zrobqrrowadd: the row x (stride incx) with
// responses y added to the upper factor R (leading dimension ldr), R'R +
// x x'; x and y are read only; c, s receive the p rotations.
void zrobqrrowadd(int32_t p, int32_t nz, int32_t ldr, int32_t incx, int32_t ldz, double* r, const double* x,
                  double* z, const double* y, double* rho, double* c, double* s);
// The same for the lower factor L (L'L + x x'), rows from the last up; x
// and y are rotated in place (to 0 and to the residuals that rho takes);
// the rotation of row i at n-1-i of c and s (null: not kept).
void zrobltrowadd(int32_t n, int32_t nz, int32_t ldl, int32_t incx, int32_t ldz, double* l, double* x, double* z,
                  double* y, double* rho, double* c, double* s);
// Removes the row x with responses y from the upper factor R: 0, 1 when
// a residual norm would become imaginary (set to 0), -1 or -2 for a
// (near) zero diagonal, -3 when the row cannot be removed, -4 for a
// degenerate rotation.
int32_t zrobqrrowdel(int32_t p, int32_t nz, int32_t ldr, int32_t ldz, double* r, const double* x, double* z,
                     const double* y, double* rho, double* c, double* s);

// Eigenvalues of a symmetric tridiagonal matrix, descending, with the
// number of the diagonal block of each. dee: diagonal, subdiagonal (from
// place 1), squared subdiagonal (from place 1). 0, or -(l+1).
int32_t zrobtrieigval(int32_t n, double* dee, double* w, int32_t* ind, double* rv);
