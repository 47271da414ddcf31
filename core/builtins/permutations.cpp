// ALLPERM lists permutations of a set in plain-changes order, ALLCOMB the
// k-element combinations of 1..n in revolving-door order. With a list of
// numbers each returns the rows that carry those numbers in the full
// listing, found by number rather than by walking the listing.
#include <cmath>
#include <cstring>

#include "core/step/accessors.h"
#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/builtins/perm_kernels.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"
#include "support/numeric/zpow.h"
#include "support/numeric/zlgamma.h"

namespace {

constexpr int32_t kMaxSet = 18;        // the largest set a number can reach
constexpr int32_t kMaxListed = 11;     // the largest set listed whole
constexpr double kMaxRows = 2147483647.0;
// Numbers of rows are doubles: beyond 2^53 they are no longer exact.
constexpr double kExactLimit = 9007199254740991.0;

uint64_t factorial(int32_t e) {
  uint64_t f = 1;
  for (int32_t i = 2; i <= e; ++i) f *= static_cast<uint64_t>(i);
  return f;
}

// Checks a list of row numbers: a value (2), numeric (13), no missing value
// (17); each must lie in 1..count, else `rangeCode`.
int32_t checkNumbers(const ValueDesc* v, double count, int32_t rangeCode) {
  if (v->data == nullptr || v->rows <= 0) return RC_NOVALUE;
  if (v->type != VT_NUMERIC) return RC_NOTNUMERIC;
  const double* x = qornumdata(v);
  int64_t n = qorelemcount(v);
  for (int64_t i = 0; i < n; ++i) {
    if (zismissing(x[i])) return RC_MISSING;
  }
  for (int64_t i = 0; i < n; ++i) {
    if (!(x[i] >= 1.0 && x[i] < std::floor(count) + 1.0)) return rangeCode;
  }
  return RC_OK;
}

// The 0-based rank of a checked row number.
uint64_t rankOf(double number) {
  int64_t p = 0;
  zdtoi64(number, &p);
  return static_cast<uint64_t>(p - 1);
}

}  // namespace

int32_t qorbiallperm(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* set = qorargat(op, 1);
  const ValueDesc* numbers = qorargat(op, 2);
  int64_t e64 = qorelemcount(set);
  if (e64 > kMaxSet) {
    hkMessage(178, 907);
    return RC_FAILED;
  }
  int32_t e = static_cast<int32_t>(e64);
  bool counted = false;  // the set is {1, ..., m}
  if (e == 1 && set->type == VT_NUMERIC) {
    double m = qornumdata(set)[0];
    if (zismissing(m)) return RC_MISSING;
    // A scalar names a set listed whole, so it stays within the listed size
    // even when numbers pick the rows; a larger set is given as a matrix.
    if (m >= kMaxListed + 1) {
      hkMessage(178, 906);
      return RC_FAILED;
    }
    int32_t mi = 0;
    if (!zdtoi32(m, &mi) || mi < 1) return RC_INDEXRANGE;
    e = mi;
    counted = true;
  }
  if (e > kMaxListed && numbers == nullptr) {
    hkMessage(178, 906);
    return RC_FAILED;
  }
  uint64_t total = factorial(e);
  int64_t rows = static_cast<int64_t>(total);
  if (numbers != nullptr) {
    int32_t rc = checkNumbers(numbers, static_cast<double>(total), RC_ARGRANGE);
    if (rc == RC_ARGRANGE) qorcurfncode(2);
    if (rc != RC_OK) return rc;
    rows = qorelemcount(numbers);
  }
  bool character = !counted && set->type == VT_CHARACTER;
  size_t len = character ? set->elemLen : sizeof(double);
  char* out = character
                  ? qorreschar(-1, static_cast<int32_t>(rows), e, static_cast<int32_t>(len))
                  : reinterpret_cast<char*>(qorresnum(-1, static_cast<int32_t>(rows), e));
  if (out == nullptr) return RC_NOMEM;
  // Element i of the set, as bytes; the counted set is built in place.
  double counting[kMaxSet];
  for (int32_t i = 0; i < e; ++i) counting[i] = i + 1;
  const char* elems = counted ? reinterpret_cast<const char*>(counting) : static_cast<const char*>(set->data);
  size_t rowBytes = static_cast<size_t>(e) * len;
  if (numbers == nullptr) {
    std::memcpy(out, elems, rowBytes);
    for (int64_t p = 2; p <= rows; ++p) {
      char* row = out + static_cast<size_t>(p - 1) * rowBytes;
      std::memcpy(row, row - rowBytes, rowBytes);
      int32_t s = qorpermexchange(p, e);
      if (s < 1) continue;
      char tmp[256];
      char* a = row + static_cast<size_t>(s - 1) * len;
      char* b = a + len;
      // Character elements may be longer than the buffer: swap in pieces.
      for (size_t done = 0; done < len; done += sizeof tmp) {
        size_t piece = len - done < sizeof tmp ? len - done : sizeof tmp;
        std::memcpy(tmp, a + done, piece);
        std::memcpy(a + done, b + done, piece);
        std::memcpy(b + done, tmp, piece);
      }
    }
    return RC_OK;
  }
  const double* x = qornumdata(numbers);
  int32_t idx[kMaxSet];
  for (int64_t r = 0; r < rows; ++r) {
    qorpermunrank(rankOf(x[r]), e, idx);
    char* row = out + static_cast<size_t>(r) * rowBytes;
    for (int32_t j = 0; j < e; ++j) std::memcpy(row + j * len, elems + idx[j] * len, len);
  }
  return RC_OK;
}

int32_t qorbiallcomb(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* nv = qorargat(op, 1);
  const ValueDesc* kv = qorargat(op, 2);
  const ValueDesc* numbers = qorargat(op, 3);
  if (nv == nullptr || kv == nullptr) return RC_NOVALUE;
  if (nv->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (!qorisscalar(nv)) return RC_NOTSCALAR;
  double nd = qornumdata(nv)[0];
  if (zismissing(nd)) return RC_MISSING;
  if (nd >= 2147483648.0) return RC_TOOLARGE;
  int32_t n = 0;
  if (!zdtoi32(nd, &n)) n = INT32_MIN;
  if (kv->type != VT_NUMERIC) return RC_NOTNUMERIC;
  // The first combination, 1-based and ascending.
  int64_t k64 = qorelemcount(kv);
  const double* kd = qornumdata(kv);
  int32_t k = 0;
  bool fromStart = false;  // a start combination other than {1, ..., k}
  if (k64 == 1) {
    if (zismissing(kd[0])) return RC_MISSING;
    if (kd[0] >= 2147483648.0) return RC_TOOLARGE;
    if (!zdtoi32(kd[0], &k)) k = INT32_MIN;
    if (k < 1 || k > n) return RC_BADVALUE;
  } else {
    if (k64 > n) return RC_BADVALUE;
    k = static_cast<int32_t>(k64);
    for (int32_t i = 0; i < k; ++i) {
      if (kd[i] == 0.0) continue;
      if (zismissing(kd[i])) return RC_MISSING;
      int32_t c = 0;
      if (!zdtoi32(kd[i], &c) || static_cast<double>(c) != kd[i] || c < 1 || c > n) return RC_BADVALUE;
      // A missing successor is reported at its own turn.
      if (i + 1 < k && !zismissing(kd[i + 1]) && !(kd[i] < kd[i + 1])) return RC_BADVALUE;
    }
    fromStart = kd[0] != 0.0;
  }
  QorCombCount exact = qorcombcount(n, k);
  int64_t rows = 0;
  QorCombCount first = 0;
  const double* x = nullptr;
  void* work = nullptr;  // one combination of 32-bit values
  if (numbers != nullptr) {
    double limit = exact >= static_cast<QorCombCount>(kExactLimit) ? kExactLimit : static_cast<double>(exact);
    if (int32_t rc = checkNumbers(numbers, limit, RC_BADVALUE); rc != RC_OK) return rc;
    x = qornumdata(numbers);
    rows = qorelemcount(numbers);
    // Past the cap the wrap-around after the last row cannot be placed.
    if (fromStart && exact >= QOR_COMB_CAP) return RC_TOOLARGE;
    if (qortmpget(&work, static_cast<int64_t>(k) * static_cast<int64_t>(sizeof(int32_t))) == nullptr) {
      return RC_NOMEM;
    }
    if (fromStart) {
      // Number 1 is the start: its position in the listing from {1, ..., k}.
      auto* start = static_cast<int32_t*>(work);
      for (int32_t i = 0; i < k; ++i) zdtoi32(kd[i], &start[i]);
      first = qorcombrank(start, k);
    }
  } else {
    // The count of rows, as the logarithm of the binomial coefficient gives it.
    double lnb = 0.0;
    double count = -1.0;
    if (zlogchoose(n, k, &lnb) == 0 && lnb < 709.782712893384) {
      double b = zexp(lnb);
      if (b < 2147483646.0) {
        count = std::trunc(b + 0.5);
      } else if (b < kExactLimit) {
        count = std::floor(b);
      } else {
        count = kExactLimit;
      }
    }
    if (count > kMaxRows) return RC_TOOLARGE;
    zdtoi64(count, &rows);
  }
  double* out = qorresnum(-1, static_cast<int32_t>(rows), k);
  if (out == nullptr) {
    qortmpfree(&work);
    return RC_NOMEM;
  }
  if (numbers == nullptr) {
    if (fromStart) {
      std::memcpy(out, kd, static_cast<size_t>(k) * sizeof(double));
    } else {
      for (int32_t i = 0; i < k; ++i) out[i] = i + 1;
    }
    for (int64_t r = 1; r < rows; ++r) {
      if (qorbiallcombstep(out + (r - 1) * k, out + r * k, n, k) != 0) return RC_BADVALUE;
    }
    return RC_OK;
  }
  auto* c = static_cast<int32_t*>(work);
  for (int64_t r = 0; r < rows; ++r) {
    QorCombCount rank = static_cast<QorCombCount>(rankOf(x[r]));
    if (fromStart) rank = (first + rank) % exact;
    qorcombunrank(rank, n, k, c);
    for (int32_t i = 0; i < k; ++i) out[r * k + i] = c[i];
  }
  qortmpfree(&work);
  return RC_OK;
}
