// The gradient test at the start point: test values that compare the
// gradient with the objective, the asymmetry of the forward-difference
// Hessian of the gradient, and their tables.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Mode 1 runs the test with the tables; H (nPacked doubles, packed lower
// triangle, or null for a pool of its own) receives |D(j,i) - D(i,j)| below
// the diagonal and 0 on it. Its result is that of the closing evaluation
// at the start point: 0, or the nonzero result of the failing callback.
int32_t znlpgradtest(NlpState* state, int32_t mode, double* H);

// The bins of the ResDistr histogram over count values. nb bins of width w
// from the lower bound b0; count[k] values in bin k; unit the values per
// bar character. False when all values are equal (no histogram).
struct NlpHistogram {
  int32_t nb = 0;
  double w = 0, b0 = 0;
  int32_t count[52] = {};
  int32_t unit = 1;
};
bool znlphistogram(const double* values, int64_t count, NlpHistogram* out);

// The ResDistr table of a histogram over count values.
void znlpresdistr(void* manager, const NlpHistogram& h, int64_t count);

// The SymDifRO list: the largest elements of the packed matrix H of order
// n, by magnitude, with row labels "row,column" from the state's names.
// The number of entries printed.
int32_t znlpsymdifro(NlpState* state, const double* H);
