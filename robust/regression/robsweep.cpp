// The SWEEP: pivot search, one step per pivot (the host's own, or in row
// blocks on a thread pool), and the zeroing of what was left unswept.
#include "robust/regression/robsweep.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hkmatops.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

// Added to the best ratio so far, so that rounding noise between nearly equal candidates does not
// change the pivot order.
constexpr double kPivotMargin = 1.053671212772351e-08;
constexpr double kTinyDiag = 1.110223024625157e-16;
constexpr double kMinStepTol = 2.2250738585072014e-308;

constexpr int32_t kPoolMinimum = 250;
// The packed elements of a step that one thread updates before a second
// pays for the hand-over of every step (measured with bench/kernels/sweep.cpp).
constexpr double kStepShare = 1.25e5;
constexpr int32_t kAbortPool = 1012;
constexpr char16_t kCpuCount[] = u"host.cpucount";

// Position of diagonal element i in the triangle packed by rows: i = 2 gives 3 * 4 / 2 - 1 = 5.
// The widening comes before the product, so large orders do not overflow.
int64_t diagAt(int32_t i) { return static_cast<int64_t>(i + 1) * (i + 2) / 2 - 1; }

void* poolAlloc(uint64_t bytes) { return hkPoolAlloc(zhostblock->pool, bytes, HK_POOL_STEP); }
void poolFree(void* block) {
  if (block != nullptr) hkPoolFree(zhostblock->pool, block, 0);
}

// The thread count the host offers, or `fallback` when it offers none.
int32_t hostThreads(int32_t fallback) {
  int64_t value = 0;
  int64_t length = sizeof value;
  // The 13 is the length of the name in characters, without the terminator. A count outside the
  // int32_t range is clamped, not truncated.
  if (hkInstConfigGet(zhostinstance, kCpuCount, 13, HK_CFG_TEXT, &value, &length) != 0) return fallback;
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// The host's thread count for a matrix of order n: no more than the shares
// of a step's work, so one thread (no pool) below two.
int32_t threadsForOrder(int32_t offered, int32_t n) {
  // Order 1000 has 500500 packed elements, or 4.004 shares, so at most 4 threads; up to order 706
  // the result is below 2. The comparison is made in double, before the cast, and a negative offer
  // comes back unchanged.
  const double shares = 0.5 * n * (n + 1.0) / kStepShare;
  return shares < offered ? static_cast<int32_t>(shares) : offered;
}

// Ends the step for a failure of the pool, once nothing runs on it.
[[noreturn]] void poolFailed(SweepPool* pool, const char* what) {
  // The drain comes before the abort so that no task is still working on the matrix when the step
  // ends. pool is null when there is no thread pool yet.
  if (pool != nullptr && pool->threadPool != nullptr) {
    hkObjEntry<HkPdlDrainFn>(pool->threadPool, HK_PDL_DRAIN)(pool->threadPool, 0, 0, 0);
  }
  hkDiagf(what);
  hkAbort(kAbortPool, 0);
}

}  // namespace

// Tasks of one step own disjoint rows and only read u and v, so they need no lock. Column k is not
// skipped: row[k] also loses v_i * u_k, so u[k] must hold a value that suits this.
void zsweeptask(void*, void* task) {
  const auto* t = static_cast<const SweepTask*>(task);
  const double* u = t->u;
  for (int32_t i = t->first; i < t->end; ++i) {
    if (i == t->k) continue;
    double* row = t->a + static_cast<int64_t>(i) * (i + 1) / 2;
    const double vi = t->v[i];
    for (int32_t j = 0; j <= i; ++j) row[j] -= vi * u[j];
  }
}

int32_t zsweeppar(double* A, int32_t k, char* status, double tolerance, SweepPool* pool) {
  const int32_t n = pool->n;
  // The sequential road leaves the range check of k to the host service; the check below covers
  // only the pool road.
  if (pool->sequential != 0) {
    hkMatOpsCall2(A, k, n, status, pool->work, tolerance);
    return hkKernelCall211();
  }
  if (k < 0 || k >= n) {
    hkDiagf("sweep: invalid k: %i", k);
    return hkKernelCall211();
  }
  double* u = pool->work;
  double* v = pool->work + n;
  // The pivot must be prepared before any task is queued, since the tasks read the u and v filled
  // here. On a false result no row is updated.
  if (!hkSweepPivot(A, k, n, status, u, v, tolerance)) return hkKernelCall211();
  // The row bounds stay as zsweepinit set them; only the pivot and the pointers are refreshed. The
  // records are reused at the next step, so zpudlwt must return before they are written again.
  for (int32_t t = 0; t < pool->tasks; ++t) {
    SweepTask& task = pool->taskArray[t];
    task.k = k;
    task.a = A;
    task.u = u;
    task.v = v;
    zpudlenq(pool, &task);
  }
  zpudlwt(pool);
  return hkKernelCall211();
}

int32_t zsweepinit(int32_t threads, int32_t n, int32_t minimum, uint8_t force, SweepPool* pool) {
  if (minimum == 0) minimum = kPoolMinimum;
  pool->n = n;
  pool->extension = nullptr;
  pool->threadPool = nullptr;
  pool->tasks = 0;
  pool->taskArray = nullptr;
  // The host's step uses u and v too, so the sequential road gets 2n.
  pool->work = static_cast<double*>(poolAlloc(sizeof(double) * 2 * static_cast<uint64_t>(n)));
  if (pool->work == nullptr) return -1;
  // force overrides both the thread and the order limit. A sequential pool keeps only the work
  // area, which is why zsweepterm tests the flag.
  if ((threads < 2 || n < minimum) && force == 0) {
    pool->sequential = 1;
    return 0;
  }
  pool->sequential = 0;
  pool->taskArray = static_cast<SweepTask*>(poolAlloc(sizeof(SweepTask) * static_cast<uint64_t>(threads)));
  if (pool->taskArray == nullptr) {
    poolFree(pool->work);
    pool->work = nullptr;
    return -1;
  }
  pool->tasks = threads;
  // The packed area above row e grows as e squared, hence the square roots. For 4 threads and n =
  // 1000, q is 500 and the blocks end at 500, 707, 866 and 1000. The last end is set to n because
  // truncation can fall short: 3 threads give q = 577 and 999.
  const auto q = static_cast<int32_t>(std::sqrt(1.0 / threads) * n);
  int32_t end = 0;
  for (int32_t i = 0; i < threads; ++i) {
    SweepTask& t = pool->taskArray[i];
    t.first = end;
    end = i + 1 == threads ? n : static_cast<int32_t>(std::sqrt(static_cast<double>(i + 1)) * q);
    t.end = end;
    t.n = n;
  }
  // Bit 0 of flags is set, so a failure does not come back and the result needs no test.
  zpudi(pool, threads, 1, &zsweeptask);
  return 0;
}

// No step may be under way here, because u, v and the tasks are released before the thread pool is
// drained. The SweepPool record itself stays with its owner.
void zsweepterm(SweepPool* pool) {
  poolFree(pool->work);
  pool->work = nullptr;
  if (pool->sequential == 0) {
    poolFree(pool->taskArray);
    pool->taskArray = nullptr;
    zpudlfree(pool);
  }
}

int32_t zpudi(SweepPool* pool, int32_t threads, int32_t flags, HkPdlTaskFn* routine) {
  pool->extension = hkExtensionLoad(zhostinstance, HK_EPDL_NAME, HK_EPDL_NAME_LENGTH, nullptr);
  if (pool->extension == nullptr) {
    if ((flags & 1) != 0) poolFailed(nullptr, "hkExtensionLoad failed in zpudi");
    return 1;
  }
  HkPdlParams params{};
  params.threads = threads;
  params.threads2 = threads;
  params.one = 1;
  params.task = routine;
  params.flags48 = 0x80000000u;
  // The routine is fixed when the thread pool is made; later calls queue only task records. If
  // this fails without bit 0, the extension stays in the record for zpudlfree to release.
  pool->threadPool = hkObjEntry<HkPdlCreateFn>(pool->extension, HK_EPDL_CREATE)(pool->extension, &params);
  if (pool->threadPool == nullptr) {
    if ((flags & 1) != 0) poolFailed(nullptr, "tpdlCreate failed in zpudi");
    return 2;
  }
  return 0;
}

void zpudlenq(SweepPool* pool, SweepTask* task) {
  if (hkObjEntry<HkPdlEnqueueFn>(pool->threadPool, HK_PDL_ENQUEUE)(pool->threadPool, task, 0, 0, 0) != 0) {
    poolFailed(pool, "puddleEnque failed");
  }
}

// The event and its post area live in this stack frame, so the function must stay here until the
// pool has posted them. The wait object is released only after that.
void zpudlwt(SweepPool* pool) {
  HkEventRecord event{};
  HkPostArea post{};
  hkEventInit(&event, &post);
  const uint64_t descriptor[4] = {0, reinterpret_cast<uint64_t>(&event), 0, 0};
  HkEntryObject* wait = hkWaitObjectNew(zhostinstance, descriptor);
  if (wait == nullptr) poolFailed(pool, "zpudlwt failed");
  if (hkObjEntry<HkPdlNotifyFn>(pool->threadPool, HK_PDL_NOTIFY)(pool->threadPool, wait) != 0) {
    hkObjRelease(wait);
    poolFailed(pool, "zpudlwt failed");
  }
  HkPostArea* const posts[1] = {&post};
  hkEventWait(0, 1, 1, posts);
  hkObjRelease(wait);
  hkObjEntry<HkPdlAfterWaitFn>(pool->threadPool, HK_PDL_AFTER_WAIT)(pool->threadPool);
}

// The thread pool came from the extension, so it is drained and released first.
void zpudlfree(SweepPool* pool) {
  if (pool->threadPool != nullptr) {
    hkObjEntry<HkPdlDrainFn>(pool->threadPool, HK_PDL_DRAIN)(pool->threadPool, 0, 0, 0);
    hkObjRelease(pool->threadPool);
    pool->threadPool = nullptr;
  }
  hkObjRelease(pool->extension);
  pool->extension = nullptr;
}

int32_t zsweep(double* A, int32_t first, int32_t last, int32_t n, char* status, double* scale, double* work,
               double tol, double* logDet, const char* options, SweepPool* pool, int32_t threads) {
  // Set only for a pool made here, so that a caller's pool is never released at the end.
  SweepPool* own = nullptr;
  if (pool == nullptr && n > kPoolMinimum) {
    if (threads < 0) threads = threadsForOrder(hostThreads(threads), n);
    if (threads > 1) {
      own = static_cast<SweepPool*>(poolAlloc(sizeof(SweepPool)));
      // If the work areas cannot be had, the sweep goes on without a pool on the calling thread.
      if (own != nullptr && zsweepinit(threads, n, 0, 0, own) != 0) {
        poolFree(own);
        own = nullptr;
      }
      pool = own;
    }
  }
  const int32_t olen = options != nullptr ? static_cast<int32_t>(std::strlen(options)) : 0;
  const bool zero = zindexchar(options, olen, 'z') >= 0;
  const bool diag = zindexchar(options, olen, 'd') >= 0;
  const bool flush = zindexchar(options, olen, 'f') >= 0;
  const bool reset = zindexchar(options, olen, '0') >= 0;

  const double t = std::fabs(tol);
  // Admission is decided by the search below, so the step gets a tolerance of magnitude at most
  // kMinStepTol, with the sign kept: 1e-8 becomes 2.2e-308, 0 stays 0 and -1e-8 becomes -2.2e-308.
  const double stepTol = tol >= 0 ? (tol < kMinStepTol ? tol : kMinStepTol) : -kMinStepTol;
  if (logDet != nullptr) *logDet = 0;
  if (reset) {
    for (int32_t i = 0; i < n; ++i) status[i] = '0';
  }
  // Copied before the first step, since sweeping changes the diagonal and the ratios must refer to
  // the original values.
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
      // This function does not mark the chosen pivot itself; it relies on the step, which is given
      // status, to keep the index from being chosen again.
      if (status[i] != '0') continue;
      double v = A[diagAt(i)];
      if (scale != nullptr) {
        // A scale of 0 cannot be divided by, so the index is left unswept.
        if (scale[i] == 0) continue;
        v /= std::fabs(scale[i]);
      }
      if (tol < 0) v = std::fabs(v);
      // With ratios 0.5, 0.500000001 and 0.9, the second does not pass 0.5 plus the margin, but
      // the third does and is taken. A ratio equal to the tolerance is not admitted.
      if (v > threshold) {
        pivot = i;
        threshold = v + kPivotMargin;
      }
    }
    if (pivot < 0) break;
    ++rank;
    // The pivot must be read before the step, which overwrites it.
    if (logDet != nullptr) *logDet += std::log(A[diagAt(pivot)]);
    if (pool != nullptr) {
      zsweeppar(A, pivot, status, stepTol, pool);
    } else {
      hkMatOpsCall2(A, pivot, n, status, work, stepTol);
      hkKernelCall211();
    }
  }

  // Only the lower triangle is stored, so column i continues in the later rows, up to n and not
  // just last. For n = 4 and i = 1 the elements cleared are 1 and 2, then 4 and 7.
  if (zero) {
    for (int32_t i = first; i <= last; ++i) {
      if (status[i] != '0') continue;
      double* row = A + static_cast<int64_t>(i) * (i + 1) / 2;
      for (int32_t j = 0; j <= i; ++j) row[j] = 0;
      for (int32_t j = i + 1; j < n; ++j) A[static_cast<int64_t>(j) * (j + 1) / 2 + i] = 0;
    }
  }
  if (own != nullptr) {
    zsweepterm(own);
    poolFree(own);
  }
  return rank;
}
