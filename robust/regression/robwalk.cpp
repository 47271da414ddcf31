// LMS with one regressor through the origin: the exact slope, found by
// walking the slope axis from one change of the order of the squared
// residuals to the next.
#include <cmath>
#include <cstring>

#include "robust/robcalls.h"
#include "robust/robstate.h"
#include "robust/regression/robwalk.h"
#include "support/zattn.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;
constexpr double kTieRel = 1.110223024625157e-13;

}  // namespace

// A Shell sort with halving gaps, ascending and in place: for m = 10 they are 8, 4, 2, 1. idx,
// when given, undergoes the same exchanges; null sorts the values alone.
void zrobwalksort(double* v, int32_t m, int32_t* idx) {
  int32_t gap = 1;
  while (gap < m) gap *= 2;
  for (gap /= 2; gap >= 1; gap /= 2) {
    for (int32_t i = 0; i + gap < m; ++i) {
      for (int32_t j = i; j >= 0 && v[j] > v[j + gap]; j -= gap) {
        const double t = v[j];
        v[j] = v[j + gap];
        v[j + gap] = t;
        if (idx != nullptr) {
          const int32_t u = idx[j];
          idx[j] = idx[j + gap];
          idx[j + gap] = u;
        }
      }
    }
  }
}

double zrobwalkres(const SlopeWalk* w, int32_t i, double b) {
  const double r = w->y[i] - b * w->x[i];
  return r * r;
}

void zrobwalkfill(SlopeWalk* w, double b) {
  for (int32_t i = 0; i < w->n; ++i) w->squared[i] = zrobwalkres(w, i, b);
}

// Sets firstObs and secondObs to the observations at the ranks that define the criterion. The
// result is 1 when a neighbour in the order lies within t, so that the choice at b is ambiguous.
int32_t zrobwalkorder(SlopeWalk* w, double b) {
  const int32_t n = w->n;
  const double t = kTieRel * w->range;
  zrobwalkfill(w, b);
  for (int32_t i = 0; i < n; ++i) w->order[i] = i;
  zrobwalksort(w->squared, n, w->order);
  const double* v = w->squared;
  const int32_t s = w->second;
  if (s != 0) {
    w->firstObs = w->order[s - 1];
    w->secondObs = w->order[s];
    return (s > 1 && std::fabs(v[s - 1] - v[s - 2]) < t) || (s - 1 < n - 1 && std::fabs(v[s - 1] - v[s]) < t) ||
                   (s < n - 1 && std::fabs(v[s] - v[s + 1]) < t)
               ? 1
               : 0;
  }
  // With a single rank both fields name the same observation, so the mean taken by zrobwalkcrit
  // for an even n is still that one squared residual.
  const int32_t k = w->position;
  w->firstObs = w->secondObs = w->order[k];
  return (k > 0 && std::fabs(v[k] - v[k - 1]) < t) || (k < n - 1 && std::fabs(v[k] - v[k + 1]) < t) ? 1 : 0;
}

// At a crossing two squared residuals agree, so the order is taken again slightly to the right of
// b, where it holds for the next stretch. A tie that remains there is accepted.
void zrobwalkorderat(SlopeWalk* w, double b) {
  if (zrobwalkorder(w, b) != 0) zrobwalkorder(w, b + w->range * 1000 * kEps);
}

double zrobwalkcrit(const SlopeWalk* w, double b) {
  if (w->n % 2 != 0) return zrobwalkres(w, w->firstObs, b);
  return (zrobwalkres(w, w->firstObs, b) + zrobwalkres(w, w->secondObs, b)) / 2;
}

// Finds the nearest slope beyond b where observation i has the same squared residual as another,
// or ROB_BIG if there is none. Equal squares mean yi - c xi = yj - c xj or its negative, which
// gives the two candidates b1 and b2.
double zrobwalknext(const SlopeWalk* w, double b, int32_t i) {
  double next = ROB_BIG;
  if (w->n < 1) return next;
  const double t = kTieRel * w->range;
  // The margin keeps the crossing just handled from being found again, so the walk moves forward.
  const double from = b + t + kEps;
  const double xi = w->x[i], yi = w->y[i];
  for (int32_t j = 0; j < w->n; ++j) {
    const double xj = w->x[j], yj = w->y[j];
    double c;
    // With equal x only the opposite-sign equation has a solution. For j = i this gives yi / xi,
    // the slope at which the residual of i itself is 0.
    if (xi != 0 && std::fabs(xi - xj) < kTieRel) {
      c = (yi + yj) / (2 * xi);
    } else if (xi != 0 && std::fabs(xi + xj) < kTieRel) {
      c = (yi - yj) / (2 * xi);
    } else if (!(xi == 0 && xj == 0)) {
      const double b1 = (yi - yj) / (xi - xj);
      const double b2 = (yj + yi) / (xi + xj);
      // If both candidates lie beyond from, the nearer one counts; otherwise only the larger can.
      // With from = 1, the pairs 3, 2 and 0.5, 2 both give 2; two smaller ones are rejected below.
      c = !(from < b1) || !(from < b2) ? (b1 > b2 ? b1 : b2) : (b1 < b2 ? b1 : b2);
    } else {
      continue;
    }
    if (c > from && c < next) next = c;
  }
  return next;
}

void zroblmswalk(SubsetSearchState* s) {
  const int32_t n = s->n, h = s->h;
  SlopeWalk w{};
  w.x = s->x;
  w.y = s->y;
  w.squared = s->residuals;
  w.order = s->intWork;
  w.n = n;
  w.position = h - 1;
  w.second = 0;
  // Here the criterion is the mean of the two middle squared residuals: n = 10 gives ranks 4 and
  // 5, counted from 0.
  if (s->noIntercept == 999 && n % 2 == 0) {
    w.position = n / 2 - 1;
    w.second = n / 2;
  }
  // The slopes through each observation bound the walk.
  double bmin = ROB_BIG, bmax = -ROB_BIG;
  // Outside bmin to bmax each squared residual with nonzero x grows with the distance, so the
  // minimum lies within. An x of 0 gives a constant residual and no bound.
  for (int32_t i = 0; i < n; ++i) {
    if (w.x[i] == 0) continue;
    const double q = w.y[i] / w.x[i];
    bmin = q < bmin ? q : bmin;
    bmax = q > bmax ? q : bmax;
  }
  w.range = bmax - bmin;
  double b = bmin;
  zrobwalkorderat(&w, b);
  double best = zrobwalkcrit(&w, b), bestSlope = bmin;
  for (;;) {
    // A turn orders and scans the n squared residuals a few times; a stop
    // leaves the walk, and the estimator ends through its failure path.
    if (zattnstop(static_cast<int64_t>(n) * 16)) return;
    // Until the order changes, these observations define the criterion, a parabola in the slope.
    // Each turn tries its lowest point and then the next crossing.
    const int32_t i = w.firstObs, j = w.secondObs;
    const double c1 = zrobwalknext(&w, b, i);
    double c2 = ROB_BIG, trial = b;
    const double xi = w.x[i], yi = w.y[i], xj = w.x[j], yj = w.y[j];
    if (w.second != 0) {
      c2 = zrobwalknext(&w, b, j);
      const double d = xi * xi + xj * xj;
      // The lowest point for two observations is their least-squares slope through the origin: (1,
      // 2) and (2, 1) give (2 + 2) / 5 = 0.8.
      if (d != 0) trial = (xi * yi + xj * yj) / d;
    } else if (xi != 0) {
      trial = yi / xi;
    }
    if (std::isfinite(trial)) {
      // The trial may lie beyond the current stretch, so its criterion is read from a fresh sort.
      // The null index leaves the recorded order alone.
      zrobwalkfill(&w, trial);
      zrobwalksort(w.squared, n, nullptr);
      const double v = w.second != 0 ? (w.squared[w.position] + w.squared[w.second]) / 2 : w.squared[w.position];
      // bestSlope is settled before best changes, because both tests need the old value.
      if (v < best) bestSlope = trial;
      best = v < best ? v : best;
    }
    b = w.second != 0 ? (c1 < c2 ? c1 : c2) : c1;
    if (b > bmax) break;
    zrobwalkorderat(&w, b);
    const double v = zrobwalkcrit(&w, b);
    if (v < best) bestSlope = b;
    best = v < best ? v : best;
  }
  s->bestCoef[0] = bestSlope;
  s->bestSubsetCrit = s->bestCrit = std::sqrt(best);
  // For n = 21 and h = 11 the factor is 1 + 0.5 * (1 - 11 / 21), about 1.238.
  const double small = 1 + (10.0 / (n - 1)) * (1 - static_cast<double>(h) / n);
  s->prelimScale = std::sqrt(best) * s->consistency * small;

  // The robust R-squared against the h-th smallest |y| in the response's units.
  double* a = s->residuals;
  // The residual array is reused as scratch, since the walk no longer needs it.
  for (int32_t i = 0; i < n; ++i) a[i] = std::fabs(s->y[i] * s->responseScale + s->responseShift);
  const double syr = zrobkthsmall(h - 1, n, a) * s->consistency * small;
  const double model = s->responseScale * s->prelimScale;
  // A response scale of about 0 cannot serve as divisor, so the value is set to 1 directly.
  if (std::fabs(syr) < 1.110223024625157e-16) {
    s->robustRsq = 1;
  } else {
    const double r = 1 - (model / syr) * (model / syr);
    s->robustRsq = r < 0 ? 0 : r > 1 ? 1 : r;
  }
  double final = 0;
  zrobweights(s, 0, 1, 1, &final, s->prelimScale);
  // bestCrit now takes the value from zrobweights, while bestSubsetCrit keeps the root found by
  // the walk.
  s->bestCrit = final;
}
