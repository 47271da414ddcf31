/*
 * Sums the products in index order, each one filtered through znlpguardedterm.
 */
#include "nlp/techniques/lsq/znlpguarddot.h"

#include "nlp/constraints/znlpreduced.h"

double znlpguarddot(int32_t n, const double* a, const double* b) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += znlpguardedterm(a[i], b[i]);
  return sum;
}
