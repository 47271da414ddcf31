// The elementwise math functions ABS, EXP, LOG, INT, SQRT, UNIFORM and
// NORMAL: one handler for all seven, which calls the kernel that the
// step's kernel table holds for the operation code, and the kernels.
//
// The five math kernels are the support layer's (support/numeric/zelemops.h),
// which the external matrix library runs too. UNIFORM and NORMAL keep the
// step's two random streams in the CoreState: the first non-missing
// argument element of a step seeds its stream, every later one only draws.
#include <array>
#include <cstdint>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hkkernel.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"
#include "support/numeric/zelemops.h"
#include "support/numeric/zrandom.h"

namespace {

constexpr int32_t kCountLimit = 2147483647;
// The generator's modulus: a seed that is a multiple of it stays 0.
constexpr uint32_t kModulus = 2147483647u;

// 1 where the result may overwrite a temporary argument.
constexpr std::array<uint32_t, OP_CODE_COUNT> ElemInPlaceFlags = [] {
  std::array<uint32_t, OP_CODE_COUNT> t{};
  t[OP_ABS] = 1;
  t[OP_INT] = 1;
  t[OP_UNIFORM] = 1;
  t[OP_NORMAL] = 1;
  return t;
}();

bool temporary(const ValueDesc* v) {
  return v->name != nullptr && static_cast<uint8_t>(v->name[0]) >= 1 && v->name[1] == '#';
}

void addInvalid(CoreState* cs, int64_t n) {
  int64_t sum = static_cast<int64_t>(cs->invalidCount) + n;
  cs->invalidCount = static_cast<int32_t>(sum > kCountLimit ? kCountLimit : sum);
}

void unary(int32_t code, double* out, const ValueDesc* arg, int64_t n, CoreState* cs) {
  addInvalid(cs, zelemunary(code, static_cast<const double*>(arg->data), out, 0, n));
}

// The time-derived seed, kept off the multiples of the modulus.
uint32_t timeSeed() {
  uint32_t s = hkTimeSeed();
  return s % kModulus != 0 ? s : 1u;
}

// The seed an argument element gives: the element truncated toward zero
// when that is a usable seed; otherwise (0 or less, a fraction below 1, a
// value beyond 32 bits, a multiple of the modulus) the time-derived seed.
uint32_t seedFrom(double v) {
  uint32_t s = 0;
  if (v > 0.0 && zdtou32(v, &s) && s % kModulus != 0) return s;
  return timeSeed();
}

// Draws one deviate per non-missing element from the stream (flag, seed);
// missing elements are copied and leave the stream alone.
template <double Draw(uint32_t*)>
void stream(double* out, const ValueDesc* arg, int64_t n, uint8_t* flag, uint32_t* seed) {
  const auto* x = static_cast<const double*>(arg->data);
  for (int64_t k = 0; k < n; ++k) {
    double v = x[k];
    if (zismissing(v)) {
      out[k] = v;
      continue;
    }
    if (*flag == 0) {
      *seed = seedFrom(v);
      *flag = 1;
    }
    out[k] = Draw(seed);
  }
}

}  // namespace

void qorelemabs(double* out, const ValueDesc* arg, int64_t n, CoreState* cs) { unary(OP_ABS, out, arg, n, cs); }
void qorelemexp(double* out, const ValueDesc* arg, int64_t n, CoreState* cs) { unary(OP_EXP, out, arg, n, cs); }
void qorelemlog(double* out, const ValueDesc* arg, int64_t n, CoreState* cs) { unary(OP_LOG, out, arg, n, cs); }
void qorelemint(double* out, const ValueDesc* arg, int64_t n, CoreState* cs) { unary(OP_INT, out, arg, n, cs); }
void qorelemsqrt(double* out, const ValueDesc* arg, int64_t n, CoreState* cs) { unary(OP_SQRT, out, arg, n, cs); }

void qorelemuni(double* out, const ValueDesc* arg, int64_t n, CoreState* cs) {
  stream<zranuni>(out, arg, n, &cs->uniFlag, &cs->uniSeed);
}

void qorelemnor(double* out, const ValueDesc* arg, int64_t n, CoreState* cs) {
  stream<zrannor>(out, arg, n, &cs->normFlag, &cs->normSeed);
}

int32_t qorelemfunc(OpRec* op, CoreState* cs, int32_t code) {
  op->moveArg = 0;
  if (code < OP_ABS || code > OP_NORMAL) return RC_NOHANDLER;
  ValueDesc* arg = qoroparg(op, 1).value;
  double* out = nullptr;
  if (ElemInPlaceFlags[code] == 1 && temporary(arg)) {
    arg->storeFlags = 0;
    out = static_cast<double*>(arg->data);
    op->moveArg = 1;
  } else {
    out = qorresnum(1, arg->rows, arg->cols);
    if (out == nullptr) return RC_NOMEM;
  }
  cs->invalidCount = 0;
  cs->kernels->entry[elemkernelrow(code)](out, arg, static_cast<int64_t>(arg->rows) * arg->cols, cs);
  return cs->invalidCount != 0 ? RC_BADVALUE : RC_OK;
}
