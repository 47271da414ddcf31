// The slope walk of LMS with one regressor and no intercept.
#pragma once

#include <cstdint>

#include "robust/robstate.h"

struct SlopeWalk {
  const double* x;   // the n regressor values
  const double* y;   // the n responses
  double* squared;   // n squared residuals (work)
  double range;      // largest minus smallest y/x over x not 0
  int32_t* order;    // n indices (work)
  int32_t position;  // the order statistic of the criterion, from 0
  int32_t second;    // 0, or n/2 for the mean of two (the rule of 999)
  int32_t firstObs;
  int32_t secondObs;
  int32_t n;
};

// Shell sort ascending with power-of-two gaps, carrying idx (or null).
void zrobwalksort(double* v, int32_t m, int32_t* idx);
double zrobwalkres(const SlopeWalk* w, int32_t i, double b);
void zrobwalkfill(SlopeWalk* w, double b);
// The order of the squared residuals at b: 1 when tied at the criterion.
int32_t zrobwalkorder(SlopeWalk* w, double b);
// The order at b, or just right of b when b ties it.
void zrobwalkorderat(SlopeWalk* w, double b);
double zrobwalkcrit(const SlopeWalk* w, double b);
// The next slope above b where observation i's squared residual meets another's.
double zrobwalknext(const SlopeWalk* w, double b, int32_t i);

// The exact search: the slope, its criteria, the preliminary scale, the
// robust R-squared, the final scale and the weights, all in s. A BREAK or
// end signal stops it with s unfinished (zattnstop(0) then holds).
void zroblmswalk(SubsetSearchState* s);
