// Residuals, final scale and 0/1 weights of the robust coefficients, and
// the return of the coefficients from the standardised scale.
#include <cmath>

#include "robust/robcalls.h"
#include "robust/robstate.h"

// Measures how far each observation lies from the robust fit, derives a final scale and 0/1
// weights from that, and converts a fit from standardised to original units. Mode 0 stores
// absolute residuals, counts those taken as exactly zero and returns scale 0 with the weights
// untouched. Other modes keep signed residuals, estimate the scale from those within cutoff * s0,
// then weight each observation against that new scale.
void zrobweights(SubsetSearchState* s, int32_t, int32_t, int32_t mode, double* scaleOut, double s0) {
  const int32_t n = s->n, p = s->p;
  const double* b = s->bestCoef;
  int32_t zeros = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double* xi = s->x + static_cast<int64_t>(i) * s->xStride;
    double fit = 0;
    for (int32_t j = 0; j < p; ++j) fit += xi[j] * b[j];
    double r = s->y[static_cast<int64_t>(i) * s->yStride] - fit;
    if (std::fabs(r) < 3.330669073875471e-16) {
      r = 0;
      ++zeros;
    }
    s->residuals[i] = mode == 0 ? std::fabs(r) : r;
  }
  if (mode == 0) {
    *scaleOut = 0;
    s->weightCount = zeros;
    s->weightFraction = static_cast<double>(zeros) / n;
    return;
  }
  const double c0 = s->cutoff * s0;
  int32_t m = 0;
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double r = s->residuals[i];
    if (std::fabs(r) <= c0) {
      ++m;
      sum += r * r;
    }
  }
  // With p or fewer residuals kept, m - p would be zero or negative, so the sum is not divided.
  const double scale = m > p ? std::sqrt(sum / (m - p)) : std::sqrt(sum);
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    const bool in = std::fabs(s->residuals[i]) <= s->cutoff * scale;
    s->weights[i] = in ? 1.0 : 0.0;
    count += in ? 1 : 0;
  }
  s->weightCount = count;
  s->weightFraction = static_cast<double>(count) / n;
  *scaleOut = scale;
}

void zrobunstd(SubsetSearchState* s, int32_t kind) {
  const int32_t p = s->p;
  double* b = kind == 1 ? s->bestCoef : s->lsCoef;
  const double ys = s->responseScale;
  if (p == 1) {
    b[0] = b[0] * ys / s->colScales[0];
  } else {
    for (int32_t j = 0; j < p; ++j) b[j] = b[j] * ys / s->colScales[j];
    if (s->noIntercept == 0) {
      double shift = 0;
      // The shift needs slopes already in data units, so the rescaling loop comes first: slope 2
      // at location 3 lowers the intercept by 6.
      for (int32_t j = 0; j + 1 < p; ++j) shift += b[j] * s->colLocations[j];
      b[p - 1] = s->responseShift + b[p - 1] - shift;
    }
  }
  if (kind == 1) {
    s->bestSubsetCrit *= ys * ys;
  } else {
    s->rss *= ys * ys;
  }
}
