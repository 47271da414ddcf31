// The host's matrix service (component 11): one pivot step of the SWEEP on
// a packed symmetric matrix, and the kernel call that follows each step.
#pragma once

#include <cmath>
#include <cstdint>

#include "host/hkcall.h"

constexpr int HK_SLOT_MATOPS_SWEEP = 2;      // component 11
constexpr int HK_SLOT_KERNEL_CALL211 = 211;  // component 0

// One SWEEP step on pivot k of the packed lower triangle a (order n, by
// rows): a pivot at or below tol (|pivot| at or below -tol for a negative
// tol) changes nothing; otherwise the status character of k toggles
// between '0' and '1' and every row is updated. work holds 2n doubles of
// scratch. Returns 0.
using HkMatOpsSweepFn = int32_t(double* a, int32_t k, int32_t n, char* status, double* work, double tol);
// Called after each completed SWEEP step; returns 0.
using HkKernelCall211Fn = int32_t();

inline int32_t hkMatOpsCall2(double* a, int32_t k, int32_t n, char* status, double* work, double tol) {
  return hkCall<HkMatOpsSweepFn>(HK_MATOPS, HK_SLOT_MATOPS_SWEEP, a, k, n, status, work, tol);
}

inline int32_t hkKernelCall211() { return hkCall<HkKernelCall211Fn>(HK_KERNEL, HK_SLOT_KERNEL_CALL211); }

// The pivot part of a SWEEP step, shared by the host's step and by callers
// that spread the row updates over threads: false when the pivot is at or
// below tol (nothing changed). Otherwise the status of k toggles, row and
// column k are updated, and u and v (n doubles each) hold the vectors of
// the rank-one update row[i][j] -= v[i] u[j] that every row i != k takes
// (u[k] is 0, so (i, k) stays as set here).
inline bool hkSweepPivot(double* a, int32_t k, int32_t n, char* status, double* u, double* v, double tol) {
  const int64_t kk = static_cast<int64_t>(k) * (k + 1) / 2;
  const double d = a[kk + k];
  if (tol < 0 ? std::fabs(d) <= -tol : d <= tol) return false;
  const bool wasSwept = status[k] == '1';
  status[k] = wasSwept ? '0' : '1';
  a[kk + k] = 1 / d;
  auto sign = [&](int32_t j) { return (status[j] == '1') == wasSwept ? 1.0 : -1.0; };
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
  return true;
}
