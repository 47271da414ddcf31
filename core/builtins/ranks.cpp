// RANK: the rank of every element among all elements (ties by position);
// BRANKS: midranks of the two columns of an n x 2 matrix and the bivariate
// rank of each row.
#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/builtins/rank_kernels.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zattn.h"

namespace {

// Keeps each 0-based position within the low 32 bits that qorrankorder reserves for it beside the
// sort key.
constexpr int64_t kMaxElems = 2147483647;

}  // namespace

// Ranks come from inverting a sort: qorrankorder lists positions by ascending value, and the k-th
// listed position receives rank k + 1. For 30, 10, 20 the list is 1, 2, 0, so the ranks are 3, 1,
// 2.
int32_t qorbirank(OpRec* op, CoreState*, int32_t) {
  ValueDesc* x = qorargat(op, 1);
  int32_t h = qorvalhasmiss(x);
  int64_t n = qorelemcount(x);
  if (n > kMaxElems) {
    hkMessage(178, 838, kMaxElems);
    return RC_MSGISSUED;
  }
  void* work = nullptr;
  if (qortmpget(&work, n * static_cast<int64_t>(sizeof(uint64_t))) == nullptr) return RC_NOMEM;
  double* r = qorresnum(-1, x->rows, x->cols);
  if (r == nullptr) {
    qortmpfree(&work);
    return RC_NOMEM;
  }
  const double* a = qornumdata(x);
  // Room for the radix passes; without it the order is found by comparisons.
  void* scratch = nullptr;
  qortmpget(&scratch, n * static_cast<int64_t>(sizeof(uint64_t)));
  int64_t m = qorrankorder(a, n, static_cast<uint64_t*>(work), h, static_cast<uint64_t*>(scratch));
  qortmpfree(&scratch);
  if (m < 0) {
    qortmpfree(&work);
    return zattnstopped("RANK");
  }
  // Skipped elements are absent from the sorted list, so the rank loop never reaches their cells;
  // they must be filled here.
  if (h != 0) {
    for (int64_t i = 0; i < n; ++i) {
      if (zismissing(a[i])) r[i] = zmissdot();
    }
  }
  // The sort packs its 8-byte entries down to 32-bit positions at the front of work, hence the
  // narrower type; only the first m are meaningful.
  const auto* pos = static_cast<const uint32_t*>(work);
  for (int64_t k = 0; k < m; ++k) r[pos[k]] = static_cast<double>(k + 1);
  qortmpfree(&work);
  return RC_OK;
}

int32_t qorbibranks(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  if (x->cols != 2) return RC_BADSHAPE;
  int64_t n = x->rows;
  void* iwork = nullptr;
  void* cols = nullptr;
  void* res = nullptr;
  double* out = nullptr;
  // The chain stops at the first failure, leaving later pointers null for the shared cleanup.
  if (qortmpget(&iwork, 4 * n * static_cast<int64_t>(sizeof(int32_t))) == nullptr ||
      qortmpget(&cols, 2 * n * static_cast<int64_t>(sizeof(double))) == nullptr ||
      qortmpget(&res, 3 * n * static_cast<int64_t>(sizeof(double))) == nullptr ||
      (out = qorresnum(-1, x->rows, 3)) == nullptr) {
    qortmpfree(&res);
    qortmpfree(&cols);
    qortmpfree(&iwork);
    return RC_NOMEM;
  }
  auto* c1 = static_cast<double*>(cols);
  double* c2 = c1 + n;
  const double* a = qornumdata(x);
  // Elements are stored row by row, while qorbivrank wants each column contiguous.
  for (int64_t i = 0; i < n; ++i) {
    c1[i] = a[2 * i];
    c2[i] = a[2 * i + 1];
  }
  auto* rr = static_cast<double*>(res);
  double* ss = rr + n;
  double* qq = ss + n;
  int64_t m = qorbivrank(c1, c2, rr, ss, qq, n, static_cast<int32_t*>(iwork));
  for (int64_t i = 0; i < n; ++i) {
    double v[3] = {rr[i], ss[i], qq[i]};
    // Complete rows have ranks of at least 1, so a zero marks an incomplete row, whose three
    // results all become missing.
    for (int j = 0; j < 3; ++j) out[3 * i + j] = m < n && v[j] <= 0.0 ? zmissdot() : v[j];
  }
  qortmpfree(&res);
  qortmpfree(&cols);
  qortmpfree(&iwork);
  return RC_OK;
}
