// The least-squares fits of LMS and LTS: the weighted normal equations
// solved by the symmetric indefinite factorisation, or by the SWEEP when
// they are singular, and the covariance matrix back in the units of the
// data.
#include <cmath>
#include <cstring>

#include "nlp/support/zsymfact.h"
#include "nlp/support/zsymind.h"
#include "robust/robcalls.h"
#include "robust/robstate.h"
#include "robust/regression/robsweep.h"

namespace {

// The right-hand side X'Wy into rhs and X'WX into the packed A; returns Σw.
double normalEquations(const SubsetSearchState* s, double* rhs, double* A) {
  const int32_t n = s->n, p = s->p;
  std::memset(rhs, 0, sizeof(double) * static_cast<size_t>(p));
  std::memset(A, 0, sizeof(double) * static_cast<size_t>(s->packedSize));
  double sw = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double w = s->weights[i];
    // A row of weight 0 adds nothing to the sums, so its p * (p + 1) / 2 products are skipped.
    if (w == 0) continue;
    sw += w;
    const double* xi = s->x + static_cast<int64_t>(i) * s->xStride;
    const double yi = s->y[static_cast<int64_t>(i) * s->yStride];
    double* row = A;
    for (int32_t j = 0; j < p; ++j) {
      const double t = xi[j] * w;
      rhs[j] += yi * t;
      // Only the lower triangle is formed. Row j holds j + 1 entries, so row then moves on by that
      // many to reach row j + 1.
      for (int32_t k = 0; k <= j; ++k) row[k] += xi[k] * t;
      row += j + 1;
    }
  }
  return sw;
}

// Maps either triangle to the one stored entry: (2, 1) and (1, 2) both give index 2 * 3 / 2 + 1 =
// 4.
double& packed(double* A, int32_t j, int32_t k) {
  return j >= k ? A[static_cast<int64_t>(j) * (j + 1) / 2 + k] : A[static_cast<int64_t>(k) * (k + 1) / 2 + j];
}

}  // namespace

// Fits by the current weights and leaves the coefficients in lsCoef, the weighted residual sum in
// rss and, when covLevel is not 0, the covariance matrix in packedWork. Returns 0 after the
// factorisation and 1 after the sweep, when rankDeficiency tells how many columns were dropped.
int32_t zrobwls(SubsetSearchState* s) {
  const int32_t n = s->n, p = s->p;
  double* b = s->lsCoef;
  double* A = s->packedWork;
  int32_t* pivots = s->intWork;
  double sw = normalEquations(s, b, A);
  int32_t rank = p;
  int32_t result = 0;
  if (zsymindfact(p, s->tolerance, nullptr, A, pivots) == 0) {
    // b goes in as the right-hand side and comes out as the coefficients. The factors in A are
    // still needed for the next step, which is run only when a covariance matrix is wanted.
    zsymindsolve(p, 1, 1, A, b, pivots);
    if (s->covLevel != 0) zbksolve(p, A, pivots, s->work);
    s->rankDeficiency = 0;
  } else {
    // The factorisation has spent A: form it again and take a generalised
    // inverse, the dependent rows and columns zeroed.
    sw = normalEquations(s, b, A);
    // The sweep wants one status byte per column, so the integer work area is reused; the pivots
    // are of no more use here.
    auto* status = reinterpret_cast<char*>(pivots);
    rank = zsweep(A, 0, p - 1, p, status, s->work, s->work + p, s->tolerance, nullptr, "zd0", nullptr, 0);
    // The product below writes b entry by entry while still reading the whole right-hand side, so
    // it has to work from a copy.
    double* rhs = s->squareWork;
    std::memcpy(rhs, b, sizeof(double) * static_cast<size_t>(p));
    for (int32_t j = 0; j < p; ++j) {
      double v = 0;
      for (int32_t k = 0; k < p; ++k) v += packed(A, j, k) * rhs[k];
      b[j] = v;
    }
    s->rankDeficiency = p - rank;
    result = 1;
  }
  // Degrees of freedom are the weight sum less the rank: 20 rows of weight 1 and rank 3 give 17.
  // When the difference is not positive, 1 keeps the division below defined.
  const double d = sw > rank ? sw - rank : 1.0;
  double rss = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double* xi = s->x + static_cast<int64_t>(i) * s->xStride;
    double fit = 0;
    for (int32_t j = 0; j < p; ++j) fit += xi[j] * b[j];
    const double r = fit - s->y[static_cast<int64_t>(i) * s->yStride];
    rss += s->weights[i] * r * r;
  }
  s->rss = rss;
  if (s->covLevel != 0) {
    // A holds the inverse, or the generalised inverse after a sweep, and the residual variance
    // turns it into the covariance matrix in place.
    for (int32_t k = 0; k < s->packedSize; ++k) A[k] *= rss / d;
    for (int32_t j = 0; j < p; ++j) {
      const double v = packed(A, j, j);
      // Rounding can push a diagonal entry slightly below zero, where the root would be NaN.
      s->stdErrors[j] = v < 0 ? 0.0 : std::sqrt(v);
    }
  }
  return result;
}

// The closed form for one regressor without intercept: the slope is the weighted sum of xy over
// that of xx, with no factorisation.
void zrobwls1(SubsetSearchState* s) {
  const int32_t n = s->n;
  double sxy = 0, sxx = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double w = s->weights[i];
    const double xi = s->x[static_cast<int64_t>(i) * s->xStride];
    const double yi = s->y[static_cast<int64_t>(i) * s->yStride];
    sxy += w * yi * xi;
    sxx += w * xi * xi;
  }
  // If the weighted squares of x do not exceed the smallest normal double, the slope is set to 0
  // rather than to an overflowing or undefined quotient.
  const double b = sxx <= 2.2250738585072014e-308 ? 0.0 : sxy / sxx;
  double rss = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double r = s->y[static_cast<int64_t>(i) * s->yStride] - b * s->x[static_cast<int64_t>(i) * s->xStride];
    rss += s->weights[i] * r * r;
  }
  s->lsCoef[0] = b;
  s->rss = rss;
  if (s->covLevel != 0) s->packedWork[0] = rss / (n - 1) / sxx;
}

// Carries the covariance matrix through the same change of units that zrobunstd applies to the
// coefficients, then derives the standard errors again from the new diagonal. It expects the
// standardised matrix in packedWork and must run once per fit, since it overwrites it.
void zrobcovunstd(SubsetSearchState* s) {
  if (s->covLevel == 0) return;
  const int32_t p = s->p;
  const double g = s->responseScale * s->responseScale;
  const double* sc = s->colScales;
  const double* loc = s->colLocations;
  double* V = s->packedWork;
  if (s->noIntercept != 0) {
    for (int32_t j = 0; j < p; ++j) {
      for (int32_t k = 0; k <= j; ++k) packed(V, j, k) *= g / (sc[j] * sc[k]);
    }
  } else {
    // The intercept's row combines standardised entries that the slope loop overwrites in V, so
    // everything is read from this copy.
    double* W = s->squareWork;  // the standardised covariance matrix
    std::memcpy(W, V, sizeof(double) * static_cast<size_t>(s->packedSize));
    const int32_t q = p - 1;
    for (int32_t j = 0; j < q; ++j) {
      for (int32_t k = 0; k <= j; ++k) packed(V, j, k) = packed(W, j, k) * g / (sc[j] * sc[k]);
    }
    for (int32_t j = 0; j < q; ++j) {
      double sum = 0;
      for (int32_t k = 0; k < q; ++k) sum += loc[k] / sc[k] * packed(W, k, j);
      // The intercept in data units is its standardised value less the sum of loc / sc times each
      // slope, so its covariance with slope j loses the matching sum over column j.
      packed(V, q, j) = g / sc[j] * (packed(W, q, j) - sum);
    }
    double cross = 0, quad = 0;
    for (int32_t k = 0; k < q; ++k) {
      cross += loc[k] / sc[k] * packed(W, q, k);
      for (int32_t l = 0; l < q; ++l) quad += loc[k] * loc[l] / (sc[k] * sc[l]) * packed(W, k, l);
    }
    // This is the variance of that same difference. With one slope, loc / sc = 2, g = 1 and W = 1,
    // 0.5, 3 in packed order, cross is 1 and quad is 4, giving 3 - 2 + 4 = 5.
    packed(V, q, q) = g * (packed(W, q, q) - 2 * cross + quad);
  }
  for (int32_t j = 0; j < p; ++j) {
    const double v = packed(V, j, j);
    s->stdErrors[j] = v < 0 ? 0.0 : std::sqrt(v);
  }
}
