// CALL HKMATRIX__(function, flags, a, b, inputs..., outputs...): runs one
// function of the host's matrix library on a input and b output matrices.
//
// The four leading arguments must be numeric scalars that fit 32 bits, and
// a and b must name arguments that were given; a fault names the argument
// (RC_ARGRANGE). The values are bound to the library, the function runs,
// and every value is taken back, outputs included when the run failed: the
// library may have given an output new storage before it failed, and the
// descriptor must follow it.
#include "core/step/accessors.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/exec/offload.h"
#include "core/step/values.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

constexpr int32_t kLeading = 4;  // function, flags, a, b
// At most 15 arguments: the index lists stay on the stack.
constexpr int32_t kMaxValues = 15 - kLeading;

// Leading argument k as a 32-bit integer, truncated toward zero.
bool leadingInteger(OpRec* op, int32_t k, int32_t* out) {
  const ValueDesc* v = qoroparg(op, k).value;
  if (v == nullptr || v->type != VT_NUMERIC || v->data == nullptr || v->rows != 1 || v->cols != 1) {
    return false;
  }
  double d = *static_cast<const double*>(v->data);
  return !zismissing(d) && zdtoi32(d, out);
}

// Tables and lists keep objects, not storage the library can work on.
bool bindable(const ValueDesc* v) {
  return v != nullptr && v->type != VT_TABLE && v->type != VT_LIST;
}

}  // namespace

int32_t qorbihkmatrix(OpRec* op, CoreState* cs, int32_t) {
  if (op->narg < kLeading) return RC_NOVALUE;
  int32_t lead[kLeading] = {};
  for (int32_t k = 1; k <= kLeading; ++k) {
    if (!leadingInteger(op, k, &lead[k - 1])) {
      qorcurfncode(k);
      return RC_ARGRANGE;
    }
  }
  const int32_t func = lead[0];
  const uint32_t flags = static_cast<uint32_t>(lead[1]);
  const int32_t a = lead[2];
  const int32_t b = lead[3];
  if (a < 0 || a > op->narg - kLeading) {
    qorcurfncode(3);
    return RC_ARGRANGE;
  }
  if (b < 0 || b > op->narg - kLeading - a || a + b > kMaxValues) {
    qorcurfncode(4);
    return RC_ARGRANGE;
  }
  for (int32_t k = kLeading + 1; k <= kLeading + a + b; ++k) {
    if (!bindable(qoroparg(op, k).value)) {
      qorcurfncode(k);
      return RC_ARGRANGE;
    }
  }
  void* iface = cs->objects != nullptr ? cs->objects->hkmatrixIface : nullptr;
  if (qorhkmword<HkmRunFn>(iface, HKM_RUN) == nullptr ||
      qorhkmword<HkmRegisterFn>(iface, HKM_REGISTER) == nullptr ||
      qorhkmword<HkmFetchFn>(iface, HKM_FETCH) == nullptr) {
    return RC_CALLFAIL;
  }
  if (!qorhkmready(iface, static_cast<uint32_t>(func))) {
    hkMessage(179, 1301, func);
    return RC_MSGISSUED;
  }
  // The inputs' missing values are looked for past the leading arguments.
  const int32_t statusSlots = op->nres + kLeading;
  int32_t inputs[kMaxValues + 1] = {0};
  int32_t outputs[kMaxValues + 1] = {0};
  int32_t code = 0;
  int32_t bound = kLeading;  // arguments bound so far
  for (int32_t k = kLeading + 1; k <= kLeading + a + b && code == 0; ++k) {
    ValueDesc* v = qoroparg(op, k).value;
    int32_t st = qorhkmbind(iface, v);
    if (st != 0) {
      code = qorlalibstatus(iface, st, op, statusSlots, a);
      break;
    }
    bound = k;
    int32_t* list = k <= kLeading + a ? inputs : outputs;
    list[++list[0]] = v->index;
  }
  if (code == 0) {
    int32_t st = qorhkmword<HkmRunFn>(iface, HKM_RUN)(iface, static_cast<uint32_t>(func), inputs,
                                                      outputs, flags, nullptr);
    code = qorlalibstatus(iface, st, op, statusSlots, a);
  }
  // Outputs first, then inputs, each once even when given twice.
  for (int32_t k = kLeading + a + 1; k <= bound; ++k) {
    ValueDesc* v = qoroparg(op, k).value;
    if (v->index >= 0) qorhkmfetch(iface, v);
  }
  for (int32_t k = kLeading + 1; k <= bound && k <= kLeading + a; ++k) {
    ValueDesc* v = qoroparg(op, k).value;
    if (v->index >= 0) qorhkmfetch(iface, v);
  }
  return code;
}
