// The elementwise binary operators (codes 1 to 16) and the fused ANY/ALL
// over a comparison or a logical operator (codes 150 to 165).
//
// The element rules, the stretching of a scalar, a row or a column over a
// matrix, and the counts of zero divisors and failed powers are the
// support layer's (support/numeric/zelemops.h), which the external matrix library
// runs too. Here: the operands, the result storage (over a temporary
// operand when one can take it) and the result code.
#include <cstdint>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/numeric/zelemops.h"

namespace {

constexpr int32_t kCountLimit = 2147483647;

// A temporary: a value whose own name begins with '#'.
bool temporary(const ValueDesc* v) {
  return v->name != nullptr && static_cast<uint8_t>(v->name[0]) >= 1 && v->name[1] == '#';
}

const double* numbers(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// Adds n to the step's count of invalid element results, without wrapping.
void addInvalid(CoreState* cs, int64_t n) {
  int64_t sum = static_cast<int64_t>(cs->invalidCount) + n;
  cs->invalidCount = static_cast<int32_t>(sum > kCountLimit ? kCountLimit : sum);
}

// The element tally's effects: the invalid count, the zero-divisor warning
// and the result code.
int32_t tallied(CoreState* cs, const ZElemTally& t) {
  addInvalid(cs, t.invalid);
  if (t.zeroDivide) {
    hkMessage(178, 31);
    return RC_WARNED;
  }
  return t.powerFailed ? RC_WARN : RC_OK;
}

}  // namespace

int32_t qoropelem(OpRec* op, CoreState* cs, int32_t code) {
  op->moveArg = 0;
  if (code < OP_LT || code > OP_ELEMPOW) return RC_NOHANDLER;
  ValueDesc* x = qoroparg(op, 1).value;
  ValueDesc* y = qoroparg(op, 2).value;
  ZElemShape s{};
  if (!zelemshape(x->rows, x->cols, y->rows, y->cols, &s)) return RC_BADSHAPE;

  // Only a full operand can take the result; x is preferred.
  bool xFull = !zelemxstretched(s.stretch);
  bool yFull = s.stretch == ZES_EQUAL || zelemxstretched(s.stretch);
  double* out = nullptr;
  if (xFull && temporary(x)) {
    op->moveArg = 1;
  } else if (yFull && temporary(y)) {
    op->moveArg = 2;
  }
  if (op->moveArg != 0) {
    ValueDesc* target = op->moveArg == 1 ? x : y;
    target->storeFlags = 0;
    out = static_cast<double*>(target->data);
  } else {
    out = qorresnum(1, s.rows, s.cols);
    if (out == nullptr) return RC_NOMEM;
  }

  ZElemTally t;
  int64_t n = static_cast<int64_t>(s.rows) * s.cols;
  zelembinary(code, numbers(x), numbers(y), out, s, 0, n, cs->zeroMiss != 0, cs->missingValue, &t);
  return tallied(cs, t);
}

int32_t qorelemscalar(CoreState* cs, int32_t code, double x, double y, double* out) {
  ZElemTally t;
  *out = zelemscalar(code, x, y, cs->zeroMiss != 0, cs->missingValue, &t);
  return tallied(cs, t);
}

double qorallanyscalar(int32_t code, double x, double y) {
  bool all = code >= OP_ALL_LT;
  int32_t elemOp = code - (all ? OP_ALL_LT : OP_ANY_LT) + OP_LT;
  return zelemscalardecides(elemOp, all, x, y) == all ? 0.0 : 1.0;
}

int32_t qoropallany(OpRec* op, CoreState*, int32_t code) {
  op->moveArg = 0;
  if (code < OP_ANYALL_FIRST || code > OP_ANYALL_LAST) return RC_NOHANDLER;
  bool all = code >= OP_ALL_LT;
  int32_t elemOp = code - (all ? OP_ALL_LT : OP_ANY_LT) + OP_LT;
  double* r = qorresnum(1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  *r = all ? 1.0 : 0.0;
  ValueDesc* x = qoroparg(op, 1).value;
  ValueDesc* y = qoroparg(op, 2).value;
  ZElemShape s{};
  if (!zelemshape(x->rows, x->cols, y->rows, y->cols, &s)) return RC_BADSHAPE;

  int32_t early = zelemstretchdecides(elemOp, all, numbers(x), numbers(y), s);
  bool decided = early >= 0 || zelemdecides(elemOp, all, numbers(x), numbers(y), s, 0,
                                            static_cast<int64_t>(s.rows) * s.cols, nullptr);
  if (decided) *r = all ? 0.0 : 1.0;
  return RC_OK;
}
