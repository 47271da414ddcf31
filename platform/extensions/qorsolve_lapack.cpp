#include "platform/extensions/qorsolve_lapack.h"

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "platform/kernel/fp_env_hold.h"
#include "support/numeric/zblasthreads.h"
#include "support/zconvert.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork,
             int* info);
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info, size_t normLen);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
}

namespace {

// The sweep's pivot tolerance: a smaller pivot zeroes its row and column.
constexpr double kSweepPivotMin = 1e-12;

bool allFinite(const double* data, int32_t n) {
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(data[i])) return false;
  }
  return true;
}

// The row-major buffer read as column-major is the transpose, and the
// inverse of the transpose read back row-major is the inverse: no copy.
int32_t invertTransposed(double* data, int32_t n) {
  std::vector<int> ipiv(static_cast<size_t>(n));
  std::vector<int> iwork(static_cast<size_t>(n));
  std::vector<double> work(4 * static_cast<size_t>(n));
  // The 1-norm of the transpose: the largest row sum of the row-major matrix.
  double anorm = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double s = 0.0;
    const double* row = data + static_cast<size_t>(i) * static_cast<size_t>(n);
    for (int32_t j = 0; j < n; ++j) s += std::fabs(row[j]);
    if (s > anorm) anorm = s;
  }
  int info = 0;
  dgetrf_(&n, &n, data, &n, ipiv.data(), &info);
  if (info != 0) return HK_SOLVE_REFUSED;
  double rcond = 0.0;
  dgecon_("1", &n, data, &n, &anorm, &rcond, work.data(), iwork.data(), &info, 1);
  if (info != 0 || !(rcond >= n * DBL_EPSILON)) return HK_SOLVE_REFUSED;
  int lwork = -1;
  double best = 0.0;
  dgetri_(&n, data, &n, ipiv.data(), &best, &lwork, &info);
  int32_t suggested = 0;
  lwork = info == 0 && zdtoi32(best, &suggested) && suggested > 4 * n ? suggested : 4 * n;
  work.resize(static_cast<size_t>(lwork));
  dgetri_(&n, data, &n, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0 || !allFinite(data, n)) return HK_SOLVE_REFUSED;
  return HK_SOLVE_OK;
}

int32_t sweepSymmetric(double* data, int32_t n) {
  const size_t ld = static_cast<size_t>(n);
  int info = 0;
  dpotrf_("L", &n, data, &n, &info, 1);
  if (info != 0) return HK_SOLVE_REFUSED;
  // The pivot of sweep step k is the square of the factor's k-th diagonal.
  for (size_t k = 0; k < ld; ++k) {
    double l = data[k * ld + k];
    if (!(l * l >= kSweepPivotMin)) return HK_SOLVE_REFUSED;
  }
  dpotri_("L", &n, data, &n, &info, 1);
  if (info != 0) return HK_SOLVE_REFUSED;
  // Column-major lower (i >= j at i + j * n) mirrored into the other half.
  for (size_t j = 0; j < ld; ++j) {
    for (size_t i = j + 1; i < ld; ++i) data[i * ld + j] = data[j * ld + i];
  }
  return allFinite(data, n) ? HK_SOLVE_OK : HK_SOLVE_REFUSED;
}

}  // namespace

int32_t hkSolveLapackInverse(double* data, int32_t n) {
  if (n < 1) return HK_SOLVE_REFUSED;
  HkFpEnvHold hold;
  ZBlasThreads threads(ZBLAS_LU, zblasluwork(n));
  try {
    return invertTransposed(data, n);
  } catch (const std::bad_alloc&) {
    return HK_SOLVE_NOMEM;
  }
}

int32_t hkSolveLapackSweep(double* data, int32_t n) {
  if (n < 1) return HK_SOLVE_REFUSED;
  HkFpEnvHold hold;
  ZBlasThreads threads(ZBLAS_CHOLESKY, zblascholwork(n));
  try {
    return sweepSymmetric(data, n);
  } catch (const std::bad_alloc&) {
    return HK_SOLVE_NOMEM;
  }
}
