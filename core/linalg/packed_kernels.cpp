/*
 * Inverts a row-packed lower triangle inside its own storage, one diagonal element at a time,
 * saving the pivot row and column in work before they change; it also stores scaled vectors at a
 * stride.
 */
#include "core/linalg/packed_kernels.h"

#include <cmath>

#include "support/numeric/zsafeblas.h"

namespace {

inline int64_t packedRow(int64_t i) { return i * (i + 1) / 2; }

}  // namespace

int32_t zpacktriinv(double* packed, int32_t n, double* work, double tolerance) {
  for (int32_t k = 0; k < n; ++k) {
    double* rowK = packed + packedRow(k);
    for (int32_t j = 0; j <= k; ++j) work[j] = rowK[j];
    double d = work[k];
    if (tolerance >= std::fabs(d)) return 1;
    // Column k below the diagonal.
    for (int32_t i = k + 1; i < n; ++i) work[i] = packed[packedRow(i) + k];
    for (int32_t j = 0; j < k; ++j) {
      double f = work[j] / d;
      for (int32_t i = k + 1; i < n; ++i) packed[packedRow(i) + j] -= work[i] * f;
    }
    // With pivots 2 and 5, an element 4 becomes 4/2 = 2 in step 0, then -2/5 = -0.4 here.
    zscalecopy(rowK, rowK, k, -1.0 / d);
    rowK[k] = 1.0 / d;
    if (k == n - 1) return 0;
    for (int32_t i = k + 1; i < n; ++i) packed[packedRow(i) + k] /= d;
  }
  return 0;
}

void zscalestore(double* dst, int32_t ld, const double* src, int32_t n, double a) {
  for (int32_t k = 0; k < n; ++k) dst[static_cast<int64_t>(k) * ld] = a * src[k];
}
