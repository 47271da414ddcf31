// The host's matrix service: one SWEEP pivot step on the calling thread.
#include "platform/kernel/matops.h"

#include <cmath>

#include "host/hkmatops.h"
#include "platform/kernel/components.h"

namespace {

int32_t sweepStep(double* a, int32_t k, int32_t n, char* status, double* work, double tol) {
  if (k < 0 || k >= n) return 0;
  const int64_t kk = static_cast<int64_t>(k) * (k + 1) / 2;
  const double d = a[kk + k];
  if (tol < 0 ? std::fabs(d) <= -tol : d <= tol) return 0;
  const bool wasSwept = status[k] == '1';
  status[k] = wasSwept ? '0' : '1';
  a[kk + k] = 1 / d;
  double* u = work;
  double* v = work + n;
  auto sign = [&](int32_t j) { return (status[j] == '1') == wasSwept ? 1.0 : -1.0; };
  // Row k left of the pivot, then column k below it.
  for (int32_t j = 0; j < k; ++j) {
    const double akj = a[kk + j];
    u[j] = akj;
    v[j] = sign(j) * akj / d;
    a[kk + j] = -akj / d;
  }
  u[k] = 0;
  v[k] = 0;
  for (int32_t j = k + 1; j < n; ++j) {
    double& ajk = a[static_cast<int64_t>(j) * (j + 1) / 2 + k];
    u[j] = sign(j) * ajk;
    ajk = ajk / d;
    v[j] = ajk;
  }
  // The other rows; (i, k) stays as set above since u[k] is 0.
  for (int32_t i = 0; i < n; ++i) {
    if (i == k) continue;
    double* row = a + static_cast<int64_t>(i) * (i + 1) / 2;
    const double vi = v[i];
    for (int32_t j = 0; j <= i; ++j) row[j] -= vi * u[j];
  }
  return 0;
}

int32_t kernelCall211() { return 0; }

}  // namespace

void hkMatOpsInstall() {
  hkSlotSet<HkMatOpsSweepFn>(HK_MATOPS, HK_SLOT_MATOPS_SWEEP, &sweepStep);
  hkSlotSet<HkKernelCall211Fn>(HK_KERNEL, HK_SLOT_KERNEL_CALL211, &kernelCall211);
}
