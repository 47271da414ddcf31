// The host's matrix service: one SWEEP pivot step on the calling thread.
#include "platform/kernel/matops.h"

#include <cmath>

#include "host/hkmatops.h"
#include "platform/kernel/components.h"

namespace {

int32_t sweepStep(double* a, int32_t k, int32_t n, char* status, double* work, double tol) {
  if (k < 0 || k >= n) return 0;
  double* u = work;
  double* v = work + n;
  if (!hkSweepPivot(a, k, n, status, u, v, tol)) return 0;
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
