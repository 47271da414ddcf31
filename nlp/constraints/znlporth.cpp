/*
 * Projects a vector off a set of stored orthonormal vectors by repeated sweeps and scales what
 * remains. Each sweep reads the store once from the front, takes every projection on the same x
 * and subtracts their sum at the end. Store hides whether the vectors lie in memory or in a
 * sequential file, so each pass needs a rewind and must take them in order. A failed file
 * operation aborts instead of returning a code.
 */
#include "nlp/constraints/znlporth.h"

#include <cmath>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;

// The stored vectors, read in order from the first.
struct Store {
  bool file;
  void* base;
  int64_t s;
  double* buffer;

  [[noreturn]] static void failed(int32_t rc) {
    hkStatusReport(0, rc);
    znlpabort(HK_END_WORK_IO);
  }
  void rewind() const {
    if (!file) return;
    const int32_t rc = hkWorkFileRewind(base);
    if (rc != 0) failed(rc);
  }
  // Vector l, after vectors 0 .. l-1 were taken since the rewind.
  const double* next(int64_t l) const {
    if (!file) return static_cast<const double*>(base) + s * l;
    // Every read reuses the one buffer, so a returned vector holds only until the next call.
    const int32_t rc = hkWorkFileRead(base, buffer, 8 * s);
    if (rc != 0) failed(rc);
    return buffer;
  }
};

}  // namespace

int32_t znlporthstored(int32_t fromFile, int32_t m, int32_t k, int32_t s, int32_t incx, int32_t incr, void* store,
                       double* x, double* r, double* norm, double* work, double* buffer) {
  *norm = 0.0;
  if (m < k) return -1;
  const double nu0 = znorm2(m, incx, x);
  const auto xi = [x, incx](int64_t i) -> double& { return x[i * incx]; };
  if (nu0 <= kTiny) {
    *norm = nu0;
    return -2;
  }
  if (k < 1 || store == nullptr) {
    *norm = nu0;
    for (int64_t i = 0; i < m; ++i) xi(i) /= nu0;
    return 0;
  }
  const Store st{fromFile != 0, store, s, buffer};
  for (int64_t l = 0; l < k; ++l) r[l * incr] = 0.0;
  *norm = nu0;
  double nuPrev = nu0, nu = nu0;
  int32_t sweeps = 0, result = 0;
  bool completed = false, zeroReplaced = false;
  while (true) {
    ++sweeps;
    for (int64_t i = 0; i < m; ++i) work[i] = 0.0;
    double sigma2 = 0.0;
    st.rewind();
    for (int64_t l = 0; l < k; ++l) {
      const double* q = st.next(l);
      double d = 0.0;
      for (int64_t i = 0; i < m; ++i) d += q[i] * xi(i);
      r[l * incr] += d;
      for (int64_t i = 0; i < m; ++i) work[i] += d * q[i];
      sigma2 += d * d;
    }
    for (int64_t i = 0; i < m; ++i) xi(i) -= work[i];
    nu = znorm2(m, incx, x);
    // Stop once a sweep keeps more than about 0.71 of the length, since little was cancelled. From
    // 1 to 0.9 gives 1.27 > 1 and ends; from 1 to 0.5 gives 0.71 and sweeps again.
    if (nu * 1.4142135623730951 > nuPrev + 1e-8 * std::sqrt(sigma2)) break;
    if (sweeps >= 10) {
      result = -3;
      break;
    }
    if (!completed && nu <= 1.110223024625157e-17 * nu0) {
      // x lies in the span of the store: start again from the coordinate
      // vector the store represents least (the last one on ties).
      for (int64_t i = 0; i < m; ++i) work[i] = 0.0;
      st.rewind();
      for (int64_t l = 0; l < k; ++l) {
        const double* q = st.next(l);
        for (int64_t i = 0; i < m; ++i) work[i] += q[i] * q[i];
      }
      int64_t least = 0;
      for (int64_t i = 1; i < m; ++i) {
        if (work[i] <= work[least]) least = i;
      }
      for (int64_t i = 0; i < m; ++i) xi(i) = 0.0;
      // A remainder of zero length is replaced by a unit entry and later reported as norm 0;
      // otherwise the replacement takes the remainder's length. The completed flag allows this
      // restart once.
      if (nu <= kTiny) {
        xi(least) = 1.0;
        zeroReplaced = true;
      } else {
        xi(least) = nu;
      }
      sweeps = 0;
      completed = true;
    }
    nuPrev = nu;
  }
  if (nu <= kTiny || zeroReplaced) {
    *norm = 0.0;
  } else {
    for (int64_t i = 0; i < m; ++i) xi(i) /= nu;
    *norm = nu;
  }
  return result;
}
