// Householder QR with column pivoting, and the products with its Q.
#include "nlp/techniques/lsq/znlpgnqr.h"

#include <cmath>

#include "nlp/support/zvecblas.h"

namespace {


// t = -(v'y)/v_l over rows l..m-1, then y += t v.
void reflect(const double* A, int32_t lda, int32_t m, int32_t l, double* y, int32_t ldy) {
  const double vl = A[static_cast<int64_t>(l) * lda + l];
  double sum = 0.0;
  for (int32_t i = l; i < m; ++i) sum += A[static_cast<int64_t>(i) * lda + l] * y[static_cast<int64_t>(i) * ldy];
  // Callers skip columns whose leading element is 0, so the division by v_l is always defined.
  const double t = -sum / vl;
  for (int32_t i = l; i < m; ++i) y[static_cast<int64_t>(i) * ldy] += t * A[static_cast<int64_t>(i) * lda + l];
}

}  // namespace

int32_t znlpqrapply(int32_t mode, int32_t m, int32_t k, int32_t one, int32_t ld, int32_t one2, const double* A, double* y,
                    double* b, double* unused, double* xb, const double* diag) {
  (void)one;
  (void)one2;
  (void)unused;
  const auto lead = [&](int32_t j) { return A[static_cast<int64_t>(j) * ld + j]; };
  if (mode == 4) {
    for (int32_t i = k; i < m; ++i) y[i] = 0.0;
    // Q is H_0 H_1 ... H_(k-1) and each reflection is symmetric, so Q y runs them from last to
    // first, while Q'y below runs them from first to last.
    for (int32_t j = k - 1; j >= 0; --j) {
      if (lead(j) != 0.0) reflect(A, ld, m, j, y, 1);
    }
    return 0;
  }
  int32_t empty = 0;
  for (int32_t j = 0; j < k; ++j) {
    if (lead(j) == 0.0) {
      ++empty;
    } else {
      reflect(A, ld, m, j, y, 1);
    }
  }
  if (b != nullptr) {
    // Rows are solved from the bottom up, so every b[l] with l > j is already final when row j
    // reads it.
    for (int32_t j = k - 1; j >= 0; --j) {
      double sum = y[j];
      for (int32_t l = j + 1; l < k; ++l) sum -= A[static_cast<int64_t>(j) * ld + l] * b[l];
      b[j] = diag[j] == 0.0 ? 0.0 : sum / diag[j];
    }
  }
  if (xb != nullptr) {
    // The projection is built in xb, so y still holds all of Q'y for the caller afterwards.
    for (int32_t i = 0; i < m; ++i) xb[i] = i < k ? y[i] : 0.0;
    for (int32_t j = k - 1; j >= 0; --j) {
      if (lead(j) != 0.0) reflect(A, ld, m, j, xb, 1);
    }
  }
  return empty;
}
