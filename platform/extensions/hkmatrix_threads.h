// Splitting an element range of a library function over worker threads.
//
// Each worker computes a contiguous part of the range with the calling
// thread's floating-point control word and its own sticky flags clear;
// the flags of every part are merged and handed back, so that no overflow
// or division by zero raised in a worker is lost. Workers never raise or
// throw: the function reports what it found and the calling thread acts.
#pragma once

#include <cstdint>

// Readies the BLAS library for thread counts chosen per call (see
// support/numeric/zblasthreads.h): one thread between calls, and workers
// that sleep soon after a call instead of spinning (OPENBLAS_THREAD_TIMEOUT,
// unless the environment sets it). The workers the library started when it
// was loaded, one a CPU, are ended; the first call that uses threads starts
// them again. Does nothing when the environment names a thread count. Runs
// first in main, before any other thread exists.
void hkBlasThreadsStart();

// The threads the host's own numeric kernels may use: the host option
// host.cpucount when it is set to a count other than the processor count
// (its value at reset), else the CPUs free now.
int64_t hkHostCpuCount();

// The most parts a range is split into.
constexpr int32_t HKM_MAX_PARTS = 8;

// A part of the work: elements [first, last); `part` numbers the parts
// from 0 in element order. Returns nothing; results go through `context`.
using HkmPartFn = void(void* context, int32_t part, int64_t first, int64_t last);

// The number of parts hkmParallel splits n elements into, at least
// minPerPart elements each (1 for small n, at most the thread count: the
// host option host.cpucount, or the CPUs free now, at most HKM_MAX_PARTS).
int32_t hkmParts(int64_t n, int64_t minPerPart);

// Runs fn over [0, n) in hkmParts(n, minPerPart) parts, the first on the
// calling thread, and waits for all of them. Returns the floating-point
// exception flags (FE_*) that the parts raised; the caller's own flags are
// left as they were. A worker that cannot be started runs its part on the
// calling thread.
int hkmParallel(int64_t n, int64_t minPerPart, HkmPartFn* fn, void* context);
