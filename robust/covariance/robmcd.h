// Kernels of the MCD estimator: quadratic forms, correlations, the scaled
// symmetric inverse with its determinant, the eigen decomposition and the
// hyperplane distances, the back-transformation, breakdown values, and the
// symmetric eigen kernels they rest on.
#pragma once

#include <cstdint>

#include "robust/robstate.h"

// (x - m)' A (x - m) with A packed symmetric (lower triangle by rows).
double zrobqform(int32_t n, const double* x, const double* m, const double* a);
void zrobdscal(int32_t n, double alpha, double* x);
// y = x over n elements; both strides are taken as 1.
void zrobdcopy(int32_t n, const double* x, int32_t incx, double* y, int32_t incy);
// Pushes an entry (labels, location, packed scatter) to the front of list
// l of the ten-entry candidate lists (label table of row stride k); the
// last entry falls off. zrobbestmcd1: list 0.
void zrobbestmcd(const SubsetSearchState* s, int32_t l, int32_t lab1, int32_t lab2, const double* loc,
                 const double* scat, double* tab, double* locs, double* scats, int32_t k);
void zrobbestmcd1(const SubsetSearchState* s, int32_t lab1, int32_t lab2, const double* loc, const double* scat,
                  double* tab, double* locs, double* scats, int32_t k);
// The packed correlations of the packed covariance, and the standard
// deviations: the number of variables without spread (rows 0, diagonal 1;
// a correlation with such a variable is 0).
int32_t zrobcorr(int32_t p, const double* cov, double* corr, double* sd);
// Inverse (in place) and determinant of a packed symmetric matrix, scaled
// to unit diagonal when it can be: 1 scaled, 0 not, -1 singular. The
// determinant is capped at the largest double; logdet (when given)
// receives the natural logarithm of its magnitude, uncapped.
int32_t zrobsyminv(SubsetSearchState* s, double* a, double* det, double* logdet = nullptr);
// Location m, packed scatter sc and k rows of v back from (x - loc)/scale.
void zrobunstdscat(int32_t p, int32_t k, const double* loc, const double* scale, double* m, double* sc, double* v);
// Eigenvalues (descending, into s->work) and eigenvector rows z of the
// packed matrix a: 0, or -3 when the iteration fails.
int32_t zrobeigen(SubsetSearchState* s, const double* a, double* z);
// Distances of the n rows of x (stride p) from the hyperplane through m
// normal to the last row of the p x p eigenvector matrix e.
void zrobhypdist(int32_t n, int32_t p, const double* x, const double* m, const double* e, double* out);
// The breakdown value of h of n with p variables in percent; 1 when it is
// the largest any h gives.
int32_t zrobbreakdown(int32_t n, int32_t p, int32_t h, double* pct);

// Symmetric eigen kernels.
double zsafedasum(const double* x, int32_t incx, int32_t n);
void zrobrot(double* x, int32_t incx, double* y, int32_t incy, int32_t n, double c, double s);
void zrobtridiag(int32_t n, double* a, double* d, double* e);
int32_t zrobtriql(int32_t n, double* z, double* d, double* e, int32_t wantvec);

// The MCD estimator (FAST-MCD): 0 when the outputs are filled, negative
// when the estimation failed (its message issued).
int32_t zrobfastmcd(SubsetSearchState* s);
// Mean, packed covariance, standard deviations and weights of the
// observations within 1e-7 of a hyperplane (distances dist), and the
// exact-fit report (kind 1 search, 2 reweighted): 0, or -1 when no
// observation lies on it.
int32_t zrobexactfit(SubsetSearchState* s, int32_t kind, double cutoff, const double* dist, const double* x,
                     double* mean, double* cov, double* sd, const double* e, double* w);
