// The host's matrix service (component 11): one pivot step of the SWEEP on
// a packed symmetric matrix, and the kernel call that follows each step.
#pragma once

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
