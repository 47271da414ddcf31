// INSERT puts rows or columns of one matrix into another; REMOVE drops
// elements by position. Both serve numeric and character values.
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"
#include "support/numeric/zsort.h"

namespace {

// Both builtins build their result by copying whole byte runs of the source matrix, so numeric and
// character values share the same code once resultLike has made a result of the right type and
// element length. INSERT splits the source at one row or column and places the second matrix in
// the gap. REMOVE turns its positions into a sorted list without duplicates and copies what lies
// between them into a single row. Its scratch block has to be freed on each way out after it is
// obtained.
constexpr int64_t kMaxElems = 2147483647;

// A row or column position: numeric, 1x1, not missing, not above the int32
// range; below it the value is held at INT32_MIN for the range check.
int32_t position(const ValueDesc* v, int32_t* out) {
  *out = 0;
  if (v->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (!qorisscalar(v)) return RC_NOTSCALAR;
  double x = qornumdata(v)[0];
  if (zismissing(x)) return RC_MISSING;
  if (x >= 2147483648.0) return RC_TOOLARGE;
  if (!zdtoi32(x, out)) *out = INT32_MIN;
  return RC_OK;
}

// Returns null when no result could be made. Callers must have brought both dimensions within 32
// bits.
char* resultLike(const ValueDesc* x, int32_t rows, int32_t cols) {
  if (x->type == VT_CHARACTER) return qorreschar(-1, rows, cols, static_cast<int32_t>(x->elemLen));
  return reinterpret_cast<char*>(qorresnum(-1, rows, cols));
}

}  // namespace

// Row r and column s are 1-based and mark where the new block starts; 0, or an absent column
// argument, means that direction is not used. Exactly one of them must be above 0.
int32_t qorbiinsert(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  const ValueDesc* v = qorargat(op, 2);
  int32_t r = 0;
  int32_t s = 0;
  if (int32_t rc = position(qorargat(op, 3), &r); rc != RC_OK) return rc;
  if (const ValueDesc* col = qorargat(op, 4); col != nullptr) {
    if (int32_t rc = position(col, &s); rc != RC_OK) return rc;
  }
  // One past the end is allowed and appends. The sum is taken in 64 bits so that adding 1 to the
  // largest row count cannot overflow.
  if (r < 0 || r > static_cast<int64_t>(x->rows) + 1 || s < 0 || s > static_cast<int64_t>(x->cols) + 1) {
    return RC_INDEXRANGE;
  }
  // Elements are copied as raw bytes, so type and element length must agree; character values are
  // not padded to match.
  if (x->type != v->type || x->elemLen != v->elemLen) return RC_BADSHAPE;
  if (r > 0 && s > 0) {
    hkMessage(178, 103);
    return RC_MSGISSUED;
  }
  size_t len = x->elemLen;
  const char* a = static_cast<const char*>(x->data);
  const char* b = static_cast<const char*>(v->data);
  if (r > 0) {
    if (v->cols != x->cols) return RC_BADSHAPE;
    int64_t rows = static_cast<int64_t>(x->rows) + v->rows;
    if (rows > kMaxElems) return RC_TOOLARGE;
    char* out = resultLike(x, static_cast<int32_t>(rows), x->cols);
    if (out == nullptr) return RC_NOMEM;
    size_t row = static_cast<size_t>(x->cols) * len;
    // Rows are contiguous, so three copies are enough. Inserting 1 row at r = 2 of a 3-row matrix
    // copies 1 row, then the new one, then the remaining 2; with r = 4 the last copy is empty.
    size_t before = static_cast<size_t>(r - 1) * row;
    size_t inserted = static_cast<size_t>(v->rows) * row;
    size_t after = static_cast<size_t>(x->rows - (r - 1)) * row;
    std::memcpy(out, a, before);
    std::memcpy(out + before, b, inserted);
    std::memcpy(out + before + inserted, a + before, after);
    return RC_OK;
  }
  // Reached only with r = 0, so a zero column means that no place was given.
  if (s == 0) return RC_INDEXRANGE;
  if (v->rows != x->rows) return RC_BADSHAPE;
  int64_t cols = static_cast<int64_t>(x->cols) + v->cols;
  if (cols > kMaxElems) return RC_TOOLARGE;
  char* out = resultLike(x, x->rows, static_cast<int32_t>(cols));
  if (out == nullptr) return RC_NOMEM;
  size_t before = static_cast<size_t>(s - 1) * len;
  size_t inserted = static_cast<size_t>(v->cols) * len;
  size_t after = static_cast<size_t>(x->cols - (s - 1)) * len;
  // A column insert cuts through each row, so the three copies are repeated per row. The source
  // advances by the old row width and the result by the new one.
  for (int64_t i = 0; i < x->rows; ++i) {
    const char* xr = a + static_cast<size_t>(i) * x->cols * len;
    char* o = out + static_cast<size_t>(i) * static_cast<size_t>(cols) * len;
    std::memcpy(o, xr, before);
    std::memcpy(o + before, b + static_cast<size_t>(i) * inserted, inserted);
    std::memcpy(o + before + inserted, xr + before, after);
  }
  return RC_OK;
}

int32_t qorbiremove(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  const ValueDesc* pos = qorargat(op, 2);
  // An absent or empty x counts as zero elements, and so does an absent or empty position list.
  bool hasX = x != nullptr && x->data != nullptr;
  double total = hasX ? static_cast<double>(x->rows) * static_cast<double>(x->cols) : 0.0;
  if (total > static_cast<double>(kMaxElems)) return RC_TOOLARGE;
  if (pos != nullptr && pos->type == VT_CHARACTER) return RC_NOTNUMERIC;
  bool hasPos = pos != nullptr && pos->data != nullptr && pos->type == VT_NUMERIC;
  int64_t m = hasPos ? qorelemcount(pos) : 0;
  if (m > kMaxElems) return RC_TOOLARGE;
  int64_t n = static_cast<int64_t>(total);
  const double* p = hasPos ? qornumdata(pos) : nullptr;
  // A position lies between 1 and N; a fraction inside is truncated below, so
  // 2.5 removes element 2 while 3.5 of three elements is refused.
  for (int64_t i = 0; i < m; ++i) {
    if (zismissing(p[i]) || p[i] < 1.0 || p[i] > static_cast<double>(n)) return RC_BADINDEX;
  }
  // Truncated positions, sorted with duplicates dropped.
  void* work = nullptr;
  int32_t k = 0;
  int32_t head = -1;
  if (m > 0) {
    // One block holds both arrays, the doubles first so that they and the 32-bit links behind them
    // stay aligned: 3 positions take 36 bytes, with the links from byte 24.
    size_t bytes = static_cast<size_t>(m) * (sizeof(double) + sizeof(int32_t));
    if (qortmpget(&work, static_cast<int64_t>(bytes)) == nullptr) return RC_NOMEM;
    auto* keys = static_cast<double*>(work);
    auto* links = reinterpret_cast<int32_t*>(keys + m);
    for (int64_t i = 0; i < m; ++i) {
      int64_t t = 0;
      zdtoi64(p[i], &t);
      // Truncated before the sort so that 2 and 2.5 fall together as one position; counted twice,
      // they would make the result one element too short.
      keys[i] = static_cast<double>(t);
    }
    k = zsortuniq(&zmisscmp, keys, links, static_cast<int32_t>(m), &head);
  }
  // Nothing is left to keep, so no result is made. This also covers an absent x, whose n is 0,
  // before x is dereferenced below.
  if (k >= n) {
    qortmpfree(&work);
    return RC_OK;
  }
  char* out = resultLike(x, 1, static_cast<int32_t>(n - k));
  if (out == nullptr) {
    qortmpfree(&work);
    return RC_NOMEM;
  }
  size_t len = x->elemLen;
  const char* a = static_cast<const char*>(x->data);
  const auto* keys = static_cast<const double*>(work);
  const auto* links = keys != nullptr ? reinterpret_cast<const int32_t*>(keys + m) : nullptr;
  // Copies the runs between the removed positions (1-based, ascending).
  int64_t from = 0;
  char* o = out;
  // Follows the links in ascending order until a negative one. Removing 4, 2 and 2.5 from 10 20 30
  // 40 50 leaves cuts at 2 and 4: the loop copies 10, then 30, and the copy after it adds 50.
  for (int32_t q = head; q >= 0; q = links[q]) {
    int64_t cut = 0;
    zdtoi64(keys[q], &cut);
    --cut;
    size_t run = static_cast<size_t>(cut - from) * len;
    std::memcpy(o, a + static_cast<size_t>(from) * len, run);
    o += run;
    from = cut + 1;
  }
  // Copies the tail after the last removed position. With no positions it copies all of x, as one
  // row.
  std::memcpy(o, a + static_cast<size_t>(from) * len, static_cast<size_t>(n - from) * len);
  qortmpfree(&work);
  return RC_OK;
}
