// Thread counts of the BLAS and LAPACK calls, chosen call by call.
//
// Between calls the library runs on the calling thread alone. A call whose
// work pays for more threads gets one per share of that work, but never
// more than the CPUs that are free now: those of the process's affinity
// mask, less the threads that the rest of the machine keeps runnable (the
// kernel's count in /proc/loadavg, read at most every 10 ms and only for
// calls that may use threads; the busiest reading of the last second
// stands). Where the library's threads spin against other work, a loaded
// machine would make every threaded call wait on its slowest thread; one
// thread a CPU that is free avoids that.
//
// OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or OMP_NUM_THREADS set to a count
// in the environment leave every call to the library as it is configured.
// The calls come from the step's thread only; the readings take no lock.
#pragma once

#include <cstdint>

// The kinds of call, each with the work (floating-point operations) that
// one thread takes before a second one pays.
enum ZBlasKind : int32_t {
  ZBLAS_PRODUCT,   // dgemm, dsyrk, dtrsm: 2mnk (mnk for dsyrk and dtrsm)
  ZBLAS_LU,        // dgetrf and what follows it, and the other factorizations: 2n^3/3
  ZBLAS_CHOLESKY,  // dpotrf, dpotri: n^3/3
  ZBLAS_KINDS
};

// The floating-point operations of the usual calls.
inline double zblasproductwork(double m, double n, double k) { return 2 * m * n * k; }
inline double zblasluwork(double n) { return 2 * n * n * n / 3; }
inline double zblascholwork(double n) { return n * n * n / 3; }

// True when OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or OMP_NUM_THREADS
// names a count, as the library reads them (a number that is not positive
// names none).
bool zblasenvcount();

// True when this process chooses the library's thread counts: the library
// offers them and the environment named none when this was first asked.
bool zblasmanaged();

// The CPUs free for this process now, at least 1 (see above).
int32_t zcpusfree();

// The library's thread count for the calls made while it lives: one
// below two shares of `work` operations of `kind`, else one a share, at
// most the CPUs free (and eight for the factorizations); then put back as
// it was. Does nothing when the count is not ours to choose.
class ZBlasThreads {
 public:
  ZBlasThreads(ZBlasKind kind, double work);
  ~ZBlasThreads();
  ZBlasThreads(const ZBlasThreads&) = delete;
  ZBlasThreads& operator=(const ZBlasThreads&) = delete;

 private:
  int32_t before_ = 0;  // the count to put back; 0 when it was not changed
  int32_t threads_ = 0;
};
