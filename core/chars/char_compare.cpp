// Comparisons, elementwise minimum and maximum, and the fused ANY/ALL
// comparisons of character operands, in the blank-padded order.
#include <cstring>

#include "core/chars/char_values.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

// Which outcomes of the order (less, equal, greater) satisfy comparison
// code 1-6: bit 0 less, bit 1 equal, bit 2 greater.
constexpr uint8_t kLess = 1, kEqual = 2, kGreater = 4;
constexpr uint8_t kHolds[7] = {0, kLess, kLess | kEqual, kEqual, kLess | kGreater, kGreater,
                               kEqual | kGreater};
// The comparison that ALL over comparison k (1-6) looks for to fail.
constexpr int32_t kOpposite[7] = {0, OP_GE, OP_GT, OP_NE, OP_EQ, OP_LE, OP_LT};

uint8_t outcome(int32_t order) { return order < 0 ? kLess : order == 0 ? kEqual : kGreater; }

// Walks the paired elements of x and y in row order of the result.
template <typename Visit>
bool forEachPair(const ValueDesc* x, const ValueDesc* y, const QorPairing& p, Visit visit) {
  const int32_t xl = qorcharlen(x), yl = qorcharlen(y);
  int64_t k = 0;
  for (int32_t i = 0; i < p.rows; ++i) {
    for (int32_t j = 0; j < p.cols; ++j, ++k) {
      const char* a = qorcharelem(x, i * p.xRow + j * p.xCol);
      const char* b = qorcharelem(y, i * p.yRow + j * p.yCol);
      if (!visit(k, a, xl, b, yl)) return false;
    }
  }
  return true;
}

}  // namespace

int32_t qoropcharcmp(OpRec* op, CoreState*, int32_t code) {
  op->moveArg = 0;
  switch (code) {
    case OP_OR: case OP_AND: case OP_SUB: case OP_ELEMMUL: case OP_DIV: case OP_MOD:
      return RC_NOTNUMERIC;
    default: break;
  }
  ValueDesc* x = qorargvalue(op, 1);
  ValueDesc* y = qorargvalue(op, 2);
  if (!qorischar(x) || !qorischar(y)) return RC_NOTCHAR;
  QorPairing p;
  if (!qorcharpair(x, y, &p)) return RC_BADSHAPE;
  if (code >= OP_LT && code <= OP_GE) {
    double* out = qorresnum(-1, p.rows, p.cols);
    if (out == nullptr) return RC_NOMEM;
    const uint8_t holds = kHolds[code];
    forEachPair(x, y, p, [&](int64_t k, const char* a, int32_t al, const char* b, int32_t bl) {
      out[k] = (outcome(qorcharorder(a, al, b, bl)) & holds) != 0 ? 1.0 : 0.0;
      return true;
    });
    return RC_OK;
  }
  if (code != OP_ELEMMIN && code != OP_ELEMMAX) return RC_NOHANDLER;
  const int32_t len = qorcharlen(x) > qorcharlen(y) ? qorcharlen(x) : qorcharlen(y);
  char* out = qorreschar(-1, p.rows, p.cols, len);
  if (out == nullptr) return RC_NOMEM;
  const bool wantMin = code == OP_ELEMMIN;
  forEachPair(x, y, p, [&](int64_t k, const char* a, int32_t al, const char* b, int32_t bl) {
    int32_t order = qorcharorder(a, al, b, bl);
    // Equal strings: the minimum takes y, the maximum x.
    bool takeX = wantMin ? order < 0 : order >= 0;
    const char* s = takeX ? a : b;
    int32_t sl = takeX ? al : bl;
    zblankmove(s, sl, out + k * len, len);
    return true;
  });
  return RC_OK;
}

int32_t qoropcharallany(OpRec* op, CoreState*, int32_t code) {
  ValueDesc* x = qorargvalue(op, 1);
  ValueDesc* y = qorargvalue(op, 2);
  if (!qorischar(x) || !qorischar(y)) return RC_NOTCHAR;
  QorPairing p;
  if (!qorcharpair(x, y, &p)) return RC_BADSHAPE;
  const bool any = code >= OP_ANY_LT && code <= OP_ANY_GE;
  const bool all = code >= OP_ALL_LT && code <= OP_ALL_GE;
  if (!any && !all) return RC_NOHANDLER;
  double* out = qorresnum(-1, 1, 1);
  if (out == nullptr) return RC_NOMEM;
  const int32_t tested = any ? code - OP_ANY_LT + 1 : kOpposite[code - OP_ALL_LT + 1];
  const uint8_t holds = kHolds[tested];
  *out = any ? 0.0 : 1.0;
  // The first pair that satisfies the tested comparison decides.
  forEachPair(x, y, p, [&](int64_t, const char* a, int32_t al, const char* b, int32_t bl) {
    if ((outcome(qorcharorder(a, al, b, bl)) & holds) == 0) return true;
    *out = any ? 1.0 : 0.0;
    return false;
  });
  return RC_OK;
}
