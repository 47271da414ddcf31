/*
 * Small in-place kernels on plain arrays: a cyclic shift of one segment, and solves with a
 * diagonal and with a row-packed lower triangle. A negligible pivot gives a zero unknown and a
 * return of 1 instead of a division.
 */
#include "nlp/constraints/rangespace/rangekern.h"

#include <cmath>

namespace {
constexpr double kTiny = 2.2250738585072014e-308;
}  // namespace

void zcycshift(int32_t mode, int32_t i, int32_t j, double* v) {
  if (i >= j) return;
  if (mode == 1) {
    const double last = v[j];
    // Running downward reads each value before it is overwritten: with i = 0, j = 2, (a, b, c)
    // becomes (c, a, b).
    for (int32_t l = j; l > i; --l) v[l] = v[l - 1];
    v[i] = last;
  } else {
    const double first = v[i];
    for (int32_t l = i; l < j; ++l) v[l] = v[l + 1];
    v[j] = first;
  }
}

int32_t zdiagsolve(int32_t m, const double* d, double* x) {
  int32_t small = 0;
  for (int32_t i = 0; i < m; ++i) {
    if (std::fabs(d[i]) <= kTiny) {
      x[i] = 0.0;
      small = 1;
    } else {
      x[i] /= d[i];
    }
  }
  return small;
}

int32_t zpacklsolve(int32_t m, const double* L, double* x) {
  int32_t small = 0;
  for (int64_t i = 0; i < m; ++i) {
    const double* row = L + i * (i + 1) / 2;
    double s = x[i];
    for (int64_t l = 0; l < i; ++l) s -= row[l] * x[l];
    if (std::fabs(row[i]) <= kTiny) {
      x[i] = 0.0;
      small = 1;
    } else {
      x[i] = s / row[i];
    }
  }
  return small;
}
