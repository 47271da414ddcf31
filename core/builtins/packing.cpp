// Packed lower triangles: SYMSQR and VECH pack a square matrix by rows or
// by columns, SQRSYM and SQRVECH unpack into the symmetric matrix. Numeric
// and character values alike; elements move as whole fields.
#include <cmath>
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

constexpr int64_t kMaxElems = 2147483647;

// The result of x's type and element length, rows x cols; its bytes or null.
char* resultLike(const ValueDesc* x, int32_t rows, int32_t cols) {
  if (x->type == VT_CHARACTER) return qorreschar(-1, rows, cols, static_cast<int32_t>(x->elemLen));
  return reinterpret_cast<char*>(qorresnum(-1, rows, cols));
}

// Element (i, j) of the lower triangle of order n at its packed position:
// by rows (i, 0..i) or by columns (j..n-1, j).
int64_t packedAt(bool byRows, int64_t n, int64_t i, int64_t j) {
  if (byRows) return i * (i + 1) / 2 + j;
  return j * n - j * (j - 1) / 2 + (i - j);
}

int32_t pack(OpRec* op, bool byRows) {
  const ValueDesc* x = qorargat(op, 1);
  if (x->rows != x->cols) return RC_NOTSQUARE;
  int64_t n = x->rows;
  int64_t p = n * (n + 1) / 2;
  if (p > kMaxElems) return RC_TOOLARGE;
  char* r = resultLike(x, static_cast<int32_t>(p), 1);
  if (r == nullptr) return RC_NOMEM;
  size_t len = x->elemLen;
  const char* a = static_cast<const char*>(x->data);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      std::memcpy(r + packedAt(byRows, n, i, j) * len, a + (i * n + j) * len, len);
    }
  }
  return RC_OK;
}

int32_t unpack(OpRec* op, bool byRows) {
  const ValueDesc* x = qorargat(op, 1);
  int64_t p = qorelemcount(x);
  double order = std::floor(std::sqrt(8.0 * static_cast<double>(p) + 1.0) * 0.5);
  if (order > static_cast<double>(kMaxElems)) return RC_TOOLARGE;
  int64_t n = 0;
  zdtoi64(order, &n);
  if (n * (n + 1) / 2 != p) return RC_BADSHAPE;
  char* r = resultLike(x, static_cast<int32_t>(n), static_cast<int32_t>(n));
  if (r == nullptr) return RC_NOMEM;
  size_t len = x->elemLen;
  const char* a = static_cast<const char*>(x->data);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      const char* e = a + packedAt(byRows, n, i, j) * len;
      std::memcpy(r + (i * n + j) * len, e, len);
      std::memcpy(r + (j * n + i) * len, e, len);
    }
  }
  return RC_OK;
}

}  // namespace

int32_t qorbisymsqr(OpRec* op, CoreState*, int32_t) { return pack(op, true); }
int32_t qorbivech(OpRec* op, CoreState*, int32_t) { return pack(op, false); }
int32_t qorbisqrsym(OpRec* op, CoreState*, int32_t) { return unpack(op, true); }
int32_t qorbisqrvech(OpRec* op, CoreState*, int32_t) { return unpack(op, false); }
