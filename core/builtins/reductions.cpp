// Reductions over arguments: MAX, MIN, RANGE, SSQ, SUM and PROD over one
// to fifteen numeric arguments, GEOMEAN and HARMEAN over one. Missing
// elements (and NaNs and infinities) are skipped; the result is 1x1.
#include <cmath>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/numeric/zpow.h"
#include "support/numeric/zreduce.h"

namespace {

int32_t reduce(OpRec* op, ZReduceKind kind) {
  ZReduceAcc acc;
  for (int32_t k = 1; k <= op->narg; ++k) {
    const ValueDesc* v = qorargat(op, k);
    if (v == nullptr || v->data == nullptr || v->type != VT_NUMERIC) continue;
    zreduceadd(kind, acc, qornumdata(v), qorelemcount(v));
  }
  double* r = qorresnum(1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  *r = zreduceresult(kind, acc, zmissdot());
  return RC_OK;
}

// GEOMEAN (harmonic false) and HARMEAN: a negative element makes the result
// missing; a zero ends the accumulation (the rest is only searched for a
// negative one) and makes the result 0.
int32_t mean(OpRec* op, CoreState* cs, bool harmonic) {
  const ValueDesc* v = qorargat(op, 1);
  const double* x = v != nullptr && v->data != nullptr ? qornumdata(v) : nullptr;
  int64_t n = x != nullptr ? qorelemcount(v) : 0;
  double sum = 0.0;
  int64_t count = 0;
  bool zero = false;
  bool negative = false;
  for (int64_t i = 0; i < n && !negative; ++i) {
    double e = x[i];
    if (zismissing(e)) continue;
    if (e < 0.0) {
      negative = true;
    } else if (zero) {
      continue;
    } else if (e == 0.0) {
      zero = true;
    } else {
      sum += harmonic ? 1.0 / e : std::log(e);
      ++count;
    }
  }
  double* r = qorresnum(1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  if (negative) {
    *r = cs->missingValue;
  } else if (zero) {
    *r = 0.0;
  } else if (count == 0) {
    *r = cs->missingValue;
  } else {
    double c = static_cast<double>(count);
    *r = harmonic ? c / sum : zexp(sum / c);
  }
  return RC_OK;
}

}  // namespace

int32_t qorbimax(OpRec* op, CoreState*, int32_t) { return reduce(op, ZRED_MAX); }
int32_t qorbimin(OpRec* op, CoreState*, int32_t) { return reduce(op, ZRED_MIN); }
int32_t qorbirange(OpRec* op, CoreState*, int32_t) { return reduce(op, ZRED_RANGE); }
int32_t qorbissq(OpRec* op, CoreState*, int32_t) { return reduce(op, ZRED_SSQ); }
int32_t qorbisum(OpRec* op, CoreState*, int32_t) { return reduce(op, ZRED_SUM); }
int32_t qorbiprod(OpRec* op, CoreState*, int32_t) { return reduce(op, ZRED_PROD); }
int32_t qorbigeomean(OpRec* op, CoreState* cs, int32_t) { return mean(op, cs, false); }
int32_t qorbiharmean(OpRec* op, CoreState* cs, int32_t) { return mean(op, cs, true); }
