// The SWEEP: pivot search, one host step per pivot, and the zeroing of
// what was left unswept.
#include "robust/robsweep.h"

#include <cmath>
#include <cstring>

#include "host/hkmatops.h"
#include "support/zstring.h"

namespace {

constexpr double kPivotMargin = 1.053671212772351e-08;
constexpr double kTinyDiag = 1.110223024625157e-16;
constexpr double kMinStepTol = 2.2250738585072014e-308;

// Row i of the packed triangle ends with its diagonal element, so indices 0, 1, 2 give positions
// 0, 2, 5.
int64_t diagAt(int32_t i) { return static_cast<int64_t>(i + 1) * (i + 2) / 2 - 1; }

}  // namespace

int32_t zsweep(double* A, int32_t first, int32_t last, int32_t n, char* status, double* scale, double* work,
               double tol, double* logDet, const char* options, SweepPool*, int32_t) {
  const int32_t olen = options != nullptr ? static_cast<int32_t>(std::strlen(options)) : 0;
  const bool zero = zindexchar(options, olen, 'z') >= 0;
  const bool diag = zindexchar(options, olen, 'd') >= 0;
  const bool flush = zindexchar(options, olen, 'f') >= 0;
  const bool reset = zindexchar(options, olen, '0') >= 0;

  const double t = std::fabs(tol);
  // The step tolerance keeps the sign of tol, but its magnitude never exceeds kMinStepTol.
  const double stepTol = tol >= 0 ? (tol < kMinStepTol ? tol : kMinStepTol) : -kMinStepTol;
  if (logDet != nullptr) *logDet = 0;
  if (reset) {
    for (int32_t i = 0; i < n; ++i) status[i] = '0';
  }
  // The diagonal is copied before any step, so pivots are later judged against the original values
  // rather than the swept ones.
  if (diag && scale != nullptr) {
    for (int32_t i = 0; i < n; ++i) {
      const double d = A[diagAt(i)];
      scale[i] = flush && std::fabs(d) <= kTinyDiag ? 0.0 : d;
    }
  }

  int32_t rank = 0;
  for (int32_t step = 0; step <= last - first; ++step) {
    double threshold = t;
    int32_t pivot = -1;
    for (int32_t i = first; i <= last; ++i) {
      if (status[i] != '0') continue;
      double v = A[diagAt(i)];
      if (scale != nullptr) {
        // A zero scale excludes the index from the search and avoids dividing by zero.
        if (scale[i] == 0) continue;
        v /= std::fabs(scale[i]);
      }
      if (tol < 0) v = std::fabs(v);
      if (v > threshold) {
        pivot = i;
        threshold = v + kPivotMargin;
      }
    }
    // Nothing admissible exceeds the tolerance, so the rank is final.
    if (pivot < 0) break;
    ++rank;
    // The pivot's logarithm must be taken before the step below, which works on A in place.
    if (logDet != nullptr) *logDet += std::log(A[diagAt(pivot)]);
    hkMatOpsCall2(A, pivot, n, status, work, stepTol);
    hkKernelCall211();
  }

  if (zero) {
    for (int32_t i = first; i <= last; ++i) {
      if (status[i] != '0') continue;
      double* row = A + static_cast<int64_t>(i) * (i + 1) / 2;
      // Clears the index's own row up to the diagonal, then its column in the later rows; together
      // these are its full row and column in packed storage.
      for (int32_t j = 0; j <= i; ++j) row[j] = 0;
      for (int32_t j = i + 1; j < n; ++j) A[static_cast<int64_t>(j) * (j + 1) / 2 + i] = 0;
    }
  }
  return rank;
}
