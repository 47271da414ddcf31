// The parts of the MVE estimator that judge observations: classical
// estimates, inverses with Mahalanobis distances, and the evaluation of a
// subset of p + 1 observations (directly, or by updating the triangular
// factor of the previous subset) with its volume criterion.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/support/zsymfact.h"
#include "nlp/support/zsymind.h"
#include "nlp/support/zvecblas.h"
#include "protocol/value.h"
#include "robust/robcalls.h"
#include "robust/covariance/robmve.h"
#include "robust/robout.h"
#include "support/numeric/zpow.h"

namespace {

constexpr double kDblMin = 2.2250738585072014e-308;
// ln of the largest and of the smallest normal double; a criterion whose
// logarithm is below kLogProduct is a double as the product of its two
// factors.
constexpr double kLogBig = 709.782712893384;
constexpr double kLogTiny = -708.3964185322641;
constexpr double kLogProduct = 709.0;

inline int64_t el(int32_t i, int32_t j) { return static_cast<int64_t>(i) * (i + 1) / 2 + j; }  // j <= i
// A nonpositive stride means that the rows of p values follow each other without gaps.
inline const double* row(const SubsetSearchState* s, int32_t i) {
  return s->x + static_cast<int64_t>(i) * (s->xStride > 0 ? s->xStride : s->p);
}
// Lets the subset evaluations work with a record whose tolerance has not been set.
inline double tolOf(const SubsetSearchState* s) { return s->tolerance > 0 ? s->tolerance : 1e-8; }

// z' M z for the packed symmetric M.
double quadForm(int32_t p, const double* m, const double* z) {
  double d2 = 0;
  for (int32_t i = 0; i < p; ++i) {
    double off = 0;
    for (int32_t j = 0; j < i; ++j) off += m[el(i, j)] * z[j];
    // Each off-diagonal element is stored once but stands for two terms of the form.
    d2 += 2.0 * off * z[i] + m[el(i, i)] * z[i] * z[i];
  }
  return d2;
}

}  // namespace

// cross and cov may be the same array, as zrobmvecore passes them: an off-diagonal element reads
// its own place only, and the diagonal is rebuilt from sd. For values 1, 3 and 5 the sum is 9 and
// the cross product 35, so the variance is (35 - 27) / 2 = 4 and sd is 2.
int32_t zrobclassical(SubsetSearchState* s, double* location, double* sd, double* cross, double* cov, double* corr) {
  const int32_t p = s->p, n = s->n;
  if (p < 1) return 0;
  const int32_t packed = p * (p + 1) / 2;
  // A single observation gets divisor 1 instead of 0.
  const double f = n > 1 ? 1.0 / (n - 1) : 1.0;
  std::memset(location, 0, sizeof(double) * static_cast<size_t>(p));
  std::memset(cross, 0, sizeof(double) * static_cast<size_t>(packed));
  for (int32_t i = 0; i < n; ++i) zrobaccum(p, row(s, i), location, cross);
  for (int32_t i = 0; i < p; ++i) {
    const double sum = location[i];
    const double v = (cross[el(i, i)] - sum * sum / n) * f;
    location[i] = sum / n;
    // Rounding can push the variance of a constant variable slightly below zero; it is then taken
    // as 0, and so is the covariance diagonal, which is sd squared.
    sd[i] = v > 0 ? std::sqrt(v) : 0.0;
  }
  // Without cov the covariances go through corr and are turned into correlations in place. That
  // works because the divisors come from sd, not from the diagonal being overwritten.
  double* c = cov != nullptr ? cov : corr;
  if (c != nullptr) {
    for (int32_t i = 0; i < p; ++i) {
      for (int32_t j = 0; j < i; ++j) c[el(i, j)] = (cross[el(i, j)] - n * location[i] * location[j]) * f;
      c[el(i, i)] = sd[i] * sd[i];
    }
  }
  if (s->option2 != 0 && c != nullptr) {
    zrobtmplname(s->manager, "ClassicalCov", 0, p, s->labels, s->labels, c, 834, 835);
  }
  if (corr != nullptr) {
    const double miss = zmissdot();
    for (int32_t i = 0; i < p; ++i) {
      for (int32_t j = 0; j < i; ++j) {
        // A constant variable has missing correlations here, its diagonal included, whereas
        // zrobcorr sets 0 and 1.
        corr[el(i, j)] = sd[i] == 0 || sd[j] == 0 ? miss : c[el(i, j)] / sd[i] / sd[j];
      }
      corr[el(i, i)] = sd[i] == 0 ? miss : 1.0;
    }
    if (s->corrOption == 1 || s->corrOption == 3) {
      zrobtmplname(s->manager, "ClassicalCorr", 0, p, s->labels, s->labels, corr, 836, 837);
    }
  }
  return 0;
}

// On success matrix holds the inverse and dist the squared distances, without a root. On -1 dist
// is still filled, but from what the failed factorization left in matrix, so a caller must not use
// it as distances.
int32_t zrobmahal(SubsetSearchState* s, const double* location, double* matrix, double* dist) {
  const int32_t p = s->p, n = s->n;
  if (p < 1) return 0;
  double* sc = s->trialCoef;
  double* w2 = s->work;
  double smallest = 0;
  for (int32_t i = 0; i < p; ++i) {
    sc[i] = std::sqrt(std::fabs(matrix[el(i, i)]));
    smallest = i == 0 || sc[i] < smallest ? sc[i] : smallest;
  }
  // Scaling to a unit diagonal makes the tolerance independent of the units; it is skipped when
  // some root is too small to divide by.
  const bool scaled = smallest > 1e-6;
  if (scaled) {
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j <= i; ++j) matrix[el(i, j)] /= sc[i] * sc[j];
  }
  for (int32_t i = 0; i < p; ++i) w2[i] = s->tolerance;
  SymDetInertia det{};
  int32_t result = 0;
  if (zbkfact(p, w2, &det, matrix, s->intWork) == 0) {
    zbksolve(p, matrix, s->intWork, w2);
    if (scaled) {
      for (int32_t i = 0; i < p; ++i)
        for (int32_t j = 0; j <= i; ++j) matrix[el(i, j)] /= sc[i] * sc[j];
    }
  } else {
    const double rel = 1e-4 * s->tolerance > 1e-8 ? 1e-4 * s->tolerance : 1e-8;
    zroblindep(0, 0, p, 1e-12, rel, s->tolerance, s->labels, nullptr, matrix, w2 + 2 * p, w2 + p, sc,
               reinterpret_cast<char*>(s->intWork), s->manager, &s->tables[4], &s->instance);
    result = -1;
  }
  // The tolerances and the solver's scratch are finished with, so their place now takes the
  // centred observation.
  double* z = w2;
  for (int32_t i = 0; i < n; ++i) {
    const double* x = row(s, i);
    for (int32_t j = 0; j < p; ++j) z[j] = x[j] - location[j];
    dist[i] = quadForm(p, matrix, z);
  }
  return result;
}

// Fits the observations in s->subset from scratch: mean, covariance with divisor p, its inverse in
// squareWork, and the squared distances in mcdRows[1], where zrobmvecrit expects them. Returns -1
// for a singular covariance and -2 for a distance that is not clearly positive; after either, the
// distances are incomplete or belong to an earlier subset.
int32_t zrobmvefit(SubsetSearchState* s, double* logdet) {
  *logdet = 0;
  const int32_t p = s->p, n = s->n;
  double* loc = s->mcdRows[2];
  double* a = s->squareWork;
  std::memset(loc, 0, sizeof(double) * static_cast<size_t>(p));
  std::memset(a, 0, sizeof(double) * static_cast<size_t>(p) * (p + 1) / 2);
  for (int32_t k = 0; k <= p; ++k) zrobaccum(p, row(s, s->subset[k]), loc, a);
  for (int32_t i = 0; i < p; ++i) {
    const double sum = loc[i];
    loc[i] = sum / (p + 1);
    for (int32_t j = 0; j <= i; ++j) a[el(i, j)] = (a[el(i, j)] - sum * loc[j]) / p;
  }
  // The determinant comes as det[0] times 10 to the power det[1], so its logarithm is ln|det[0]|
  // plus det[1] times ln 10 and cannot overflow.
  double det[5];
  if (zsymindfact(p, tolOf(s), det, a, s->intWork) != 0) return -1;
  zbksolve(p, a, s->intWork, s->trialCoef);
  double* z = s->work;
  double* dist = s->mcdRows[1];
  for (int32_t i = 0; i < n; ++i) {
    const double* x = row(s, i);
    for (int32_t j = 0; j < p; ++j) z[j] = x[j] - loc[j];
    const double d2 = quadForm(p, a, z);
    if (d2 <= kDblMin) return -2;
    dist[i] = d2;
  }
  *logdet = std::log(std::fabs(det[0])) + det[1] * 2.302585092994046;
  return 0;
}

// Between calls squareWork keeps the triangular factor R of the uncentred cross products and
// mcdRows[2] the mean, so a caller must leave both alone while valid is set. After a nonzero
// return they may be half updated, and the caller has to clear valid, as the subset search does.
int32_t zrobmveupdate(SubsetSearchState* s, int32_t* valid, int32_t inObs, int32_t outObs, double* logdet) {
  const int32_t p = s->p, n = s->n;
  const double tol = tolOf(s);
  const int32_t packed = p * (p + 1) / 2;
  double* loc = s->mcdRows[2];
  double* r = s->squareWork;
  double* b = s->packedWork;
  double* c = s->work;
  double* sn = s->work + p;
  auto diagonalOk = [&](const double* f) {
    for (int32_t i = 0; i < p; ++i) {
      if (std::fabs(f[el(i, i)]) <= tol) return false;
    }
    return true;
  };
  if (*valid == 0) {
    std::memset(loc, 0, sizeof(double) * static_cast<size_t>(p));
    std::memset(r, 0, sizeof(double) * static_cast<size_t>(packed));
    for (int32_t k = 0; k <= p; ++k) {
      const double* x = row(s, s->subset[k]);
      for (int32_t j = 0; j < p; ++j) loc[j] += x[j];
      zrobcholrowadd(p, 1, r, x, c, sn);
    }
    if (!diagonalOk(r)) return -3;
    *valid = 1;
  } else {
    const double* xin = row(s, inObs);
    const double* xout = row(s, outObs);
    // Turns the mean of the previous subset back into a sum. The entering row is added before the
    // leaving one is removed, so that the factor passes through p + 2 observations and not through
    // p.
    for (int32_t j = 0; j < p; ++j) loc[j] = loc[j] * (p + 1) + xin[j];
    zrobcholrowadd(p, 1, r, xin, c, sn);
    for (int32_t j = 0; j < p; ++j) loc[j] -= xout[j];
    if (zrobcholrowdel(p, 1, tol, r, xout, c, sn) != 0) return -1;
  }
  double* w = s->trialCoef;
  // Centring subtracts (p + 1) times mean mean' from R'R, which is the removal of one more row, w.
  // For p = 1 and observations 1 and 3: R'R = 10, mean 2, w squared = 8, leaving 2.
  const double root = std::sqrt(static_cast<double>(p + 1));
  for (int32_t j = 0; j < p; ++j) {
    loc[j] /= p + 1;
    w[j] = root * loc[j];
  }
  // The centring works on a copy because the next exchange needs the uncentred R.
  std::memcpy(b, r, sizeof(double) * static_cast<size_t>(packed));
  if (zrobcholrowdel(p, 1, 10 * tol, b, w, c, sn) != 0) return -2;
  // Scaling the factor by the root of 1/p divides the cross products by p, so b'b is the subset
  // covariance.
  const double f = std::sqrt(1.0 / p);
  for (int32_t k = 0; k < packed; ++k) b[k] *= f;
  double sum = 0;
  for (int32_t i = 0; i < p; ++i) {
    const double d = std::fabs(b[el(i, i)]);
    if (d <= tol) return -3;
    // The determinant of b'b is the product of the squared diagonal, so its logarithm is twice
    // this sum.
    sum += std::log(d);
  }
  *logdet = 2 * sum;
  double* z = s->work;
  double* dist = s->mcdRows[1];
  for (int32_t i = 0; i < n; ++i) {
    const double* x = row(s, i);
    for (int32_t j = 0; j < p; ++j) z[j] = x[j] - loc[j];
    // The packed upper factor by columns read as a lower one by rows is B'.
    if (zrobtrifwd(p, b, z) != 0) hkAbort(9999, 0);
    // z now solves B'u = x - loc, and the squared length of u is the squared Mahalanobis distance,
    // found without forming an inverse.
    const double norm = znorm2(p, 1, z);
    dist[i] = norm * norm;
  }
  return 0;
}

// Uses the distances that the preceding evaluation left in mcdRows[1], so it must follow
// zrobmvefit or zrobmveupdate directly. m inflates the ellipsoid until it covers h observations:
// squared distances 4, 1, 9, 16 with h = 3 give m = 3, and with p = 2 and det V = 4 the criterion
// is 9 * 2 = 18.
double zrobmvecrit(SubsetSearchState* s, double logdet, double* m, double* logCrit) {
  const int32_t n = s->n;
  const double e = logdet < kLogBig ? zexp(logdet) : ROB_BIG;
  double* copy = s->work;
  // The selection runs on a copy so that the distances stay in the order of the observations; work
  // must therefore hold n values.
  std::memcpy(copy, s->mcdRows[1], sizeof(double) * static_cast<size_t>(n));
  const double v = zrobkthsmall(s->h - 1, n, copy);
  *m = v >= 0 ? std::sqrt(v) : 0.0;
  // An ellipsoid of scale 0 has no volume: the lowest logarithm places it ahead of subsets with a
  // positive scale and avoids log(0).
  if (*m == 0) {
    if (logCrit != nullptr) *logCrit = -ROB_BIG;
    return 0;
  }
  // m^p and det V each may leave the doubles while their product does
  // not: the logarithm, uncapped, orders the subsets, and the value is
  // formed from it when a factor would overflow or underflow; only the
  // value is capped.
  const double a = s->p * std::log(*m);
  // A logarithm of 800 for m^p would overflow, but with logdet = -400 the sum is 800 - 200 = 600,
  // which zexp can still represent.
  const double lc = a + 0.5 * logdet;
  if (logCrit != nullptr) *logCrit = lc;
  if (a > kLogTiny && a < kLogBig && logdet > kLogTiny && logdet < kLogBig && lc < kLogProduct) {
    return zexp(a) * std::sqrt(e);
  }
  return lc < kLogBig ? zexp(lc) : ROB_BIG;
}
