// Offloaded operations: the evaluator's side of the external matrix library.
#include "core/exec/eval_offload.h"

#include <cstring>

#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/exec/offload.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zattn.h"
#include "support/text/zstring.h"

namespace {

// Library error kinds and the messages that name the operation.
struct KindMessage {
  int32_t kind;
  int32_t number;
};
constexpr KindMessage kKindMessages[] = {{1, 46}, {4, 46}, {2, 49}, {10, 45}};
constexpr int32_t kKindMissing = 3;
constexpr int32_t kMsgDomain = 47;
constexpr int32_t kMsgOther = 50;
constexpr int32_t kCodeRefused = 1;
constexpr int32_t kUnflagged = -2;
constexpr int32_t kNameMax = 32;

// A counted index list: a 32-bit count, then the indices.
struct IndexList {
  int32_t* words = nullptr;
  int32_t capacity = 0;
  int32_t local[34] = {};

  explicit IndexList(int32_t n) {
    capacity = n;
    words = n + 1 <= static_cast<int32_t>(std::size(local))
                ? local
                : static_cast<int32_t*>(qormemget((n + 1) * static_cast<int32_t>(sizeof(int32_t))));
    words[0] = 0;
  }
  ~IndexList() {
    if (words != local) qormemfree(words, (capacity + 1) * static_cast<int32_t>(sizeof(int32_t)));
  }
  IndexList(const IndexList&) = delete;
  IndexList& operator=(const IndexList&) = delete;
  void add(int32_t index) {
    if (words[0] < capacity) words[++words[0]] = index;
  }
};

// The symbol named by the character value of a trailing argument, upper-cased.
ValueDesc* namedOutput(const ValueDesc* v) {
  if (v == nullptr || v->type != VT_CHARACTER || v->data == nullptr) return nullptr;
  int32_t n = ztrimlen(static_cast<const char*>(v->data), static_cast<int32_t>(v->elemLen));
  if (n <= 0 || n > kNameMax) return nullptr;
  char name[kNameMax + 1];
  name[0] = static_cast<char>(n);
  std::memcpy(name + 1, v->data, static_cast<size_t>(n));
  hkUpcase(name + 1, n);
  SymRequest req{name, nullptr};
  return qorsymget(&req);
}

// The value a result slot held before the run. A function may write a
// result where the output's storage lies, so the slot goes in empty and
// gets its old value back when the run fails: a failed statement leaves
// its target as it was.
struct HeldResult {
  ValueDesc* slot = nullptr;
  void* data = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
  uint8_t type = VT_UNDEFINED;
  uint32_t elemLen = 0;
};
constexpr int32_t kHeldMax = 8;

void holdResult(HeldResult& h, ValueDesc* v) {
  h = HeldResult{};
  if (v == nullptr || v->data == nullptr || v->handle != nullptr) return;
  h = HeldResult{v, v->data, v->rows, v->cols, v->type, v->elemLen};
  v->data = nullptr;
  v->rows = 0;
  v->cols = 0;
}

void settleResult(HeldResult& h, bool succeeded) {
  if (h.slot == nullptr) return;
  if (succeeded) {
    qortmpfree(&h.data);
    return;
  }
  qortmpfree(&h.slot->data);
  h.slot->data = h.data;
  h.slot->rows = h.rows;
  h.slot->cols = h.cols;
  h.slot->type = h.type;
  h.slot->elemLen = h.elemLen;
}

}  // namespace

void qorevaloffload(CoreState* cs, OpRec* op, const OffloadPlan& plan) {
  void* iface = cs->objects->hkmatrixIface;
  int32_t inputs = op->narg;
  int32_t names = 0;
  if (plan.nameArgs != 0) {
    names = static_cast<int32_t>(plan.nameCount);
    if (names > OFFLOAD_NAME_FLAGS) names = OFFLOAD_NAME_FLAGS;
    inputs -= names + static_cast<int32_t>(plan.skipArgs);
    if (inputs < 0) inputs = 0;
  }
  IndexList in(inputs);
  IndexList out(op->nres + names);
  ValueDesc* named[OFFLOAD_NAME_FLAGS] = {};
  int32_t code = 0;
  for (int32_t k = 1; k <= inputs && code == 0; ++k) {
    ValueDesc* v = qoroparg(op, k).value;
    if (v == nullptr) continue;
    int32_t st = qorhkmbind(iface, v);
    if (st != 0) code = qorlalibstatus(iface, st, op, op->nres, op->narg);
    in.add(v->index);
  }
  // Outputs registered: result slots below resultsDone, named outputs below namedDone.
  int32_t resultsDone = 0;
  int32_t namedDone = 0;
  HeldResult held[kHeldMax];
  for (int32_t i = 0; i < op->nres && code == 0; ++i) {
    ValueDesc* v = op->slots[i].value;
    // A result that is also an input is staged by the library itself.
    bool input = false;
    for (int32_t k = 1; k <= inputs && !input; ++k) input = qoroparg(op, k).value == v;
    if (i < kHeldMax && !input) holdResult(held[i], v);
    if (v != nullptr) {
      int32_t st = qorhkmbind(iface, v);
      if (st != 0) {
        code = qorlalibstatus(iface, st, op, op->nres, op->narg);
        break;
      }
      out.add(v->index);
    }
    resultsDone = i + 1;
  }
  for (int32_t k = 0; k < names && code == 0; ++k) {
    int32_t argk = inputs + 1 + k;
    ValueDesc* v = argk <= op->narg ? qoroparg(op, argk).value : nullptr;
    named[k] = plan.nameFlags[k] != 0 ? namedOutput(v) : nullptr;
    if (named[k] == nullptr) {
      out.add(kUnflagged);
      namedDone = k + 1;
      continue;
    }
    int32_t st = qorhkmbind(iface, named[k]);
    if (st != 0) {
      code = qorlalibstatus(iface, st, op, op->nres, op->narg);
      break;
    }
    out.add(named[k]->index);
    namedDone = k + 1;
  }
  if (code == 0) {
    auto* run = qorhkmword<HkmRunFn>(iface, HKM_RUN);
    int32_t st = run(iface, plan.libFunc, in.words, out.words, plan.flags, plan.extra);
    code = qorlalibstatus(iface, st, op, op->nres, op->narg);
  }
  // Every registered output comes back, also after a failure: a function
  // may have given it new storage (and freed the old) before it failed.
  for (int32_t i = 0; i < resultsDone; ++i) {
    if (op->slots[i].value != nullptr) qorhkmfetch(iface, op->slots[i].value);
  }
  for (int32_t k = 0; k < namedDone; ++k) {
    if (named[k] != nullptr) qorhkmfetch(iface, named[k]);
  }
  // A warning (a code below -1) keeps the results, as after success.
  const bool kept = code == 0 || code < -1;
  for (int32_t i = 0; i < op->nres && i < kHeldMax; ++i) settleResult(held[i], kept);
  cs->msgNo = static_cast<int16_t>(code);
  for (int32_t k = 1; k <= inputs; ++k) {
    ValueDesc* v = qoroparg(op, k).value;
    if (v != nullptr) qorhkmfetch(iface, v);
  }
}

int32_t qorhkmbind(void* iface, ValueDesc* v) {
  auto* reg = qorhkmword<HkmRegisterFn>(iface, HKM_REGISTER);
  return reg(iface, &v->index, &v->storeFlags, v->rows, v->cols, v->data, v->type,
             static_cast<int32_t>(v->elemLen));
}

void qorhkmfetch(void* iface, ValueDesc* v) {
  auto* fetch = qorhkmword<HkmFetchFn>(iface, HKM_FETCH);
  int32_t type = v->type;
  int32_t elemLen = static_cast<int32_t>(v->elemLen);
  fetch(iface, &v->index, &v->rows, &v->cols, &v->data, &type, &elemLen, &v->storeFlags);
  v->type = static_cast<uint8_t>(type);
  v->elemLen = static_cast<uint32_t>(elemLen);
}

int32_t qorlalibstatus(void* iface, int32_t status, OpRec* op, int32_t nres, int32_t narg) {
  if (status == 0) return 0;
  CoreState* cs = qorstate();
  const char* name = op != nullptr ? qoropname(op) : "        ";
  auto* errKind = qorhkmword<HkmQueryFn>(iface, HKM_ERROR_KIND);
  int32_t kind = errKind != nullptr ? errKind(iface) : 0;
  if (kind != 0) {
    int32_t rc = RC_MSGISSUED;
    int32_t number = 0;
    for (const KindMessage& m : kKindMessages) {
      if (m.kind == kind) number = m.number;
    }
    if (number != 0) {
      hkMessage(176, number, name);
    } else if (kind == kKindMissing) {
      bool missing = false;
      // The inputs follow the first nres operand slots.
      for (int32_t k = 1; op != nullptr && k <= narg && nres + k <= op->capacity; ++k) {
        if (qorvalhasmiss(op->slots[nres + k - 1].value) != 0) missing = true;
      }
      if (missing) {
        rc = RC_MISSING;
      } else {
        hkMessage(176, kMsgDomain, name);
      }
    } else {
      hkMessage(176, kMsgOther, name, kind);
    }
    if (auto* clear = qorhkmword<HkmQueryFn>(iface, HKM_ERROR_CLEAR)) clear(iface);
    return rc;
  }
  auto* errCode = qorhkmword<HkmQueryFn>(iface, HKM_ERROR_CODE);
  int32_t code = errCode != nullptr ? errCode(iface) : 0;
  if (code == 0) code = RC_BADVALUE;
  if (auto* ack = qorhkmword<HkmQueryFn>(iface, HKM_ERROR_ACK)) ack(iface);
  // The library stopped between the panels of a long product.
  if (code == RC_NOREPORT && zattnask()) zattnstopped(name);
  if (code != kCodeRefused) return code;
  auto* refused = qorhkmword<HkmSizeFn>(iface, HKM_REFUSED_SIZE);
  uint64_t size = refused != nullptr ? refused(iface) : 0;
  if (auto* ack = qorhkmword<HkmQueryFn>(iface, HKM_REFUSED_ACK)) ack(iface);
  if (cs != nullptr) cs->allocRefused = 1;
  if (size != 0) {
    hkMessage(178, 837, static_cast<double>(size));
  } else {
    hkMessage(178, 807);
  }
  return RC_NOMEM;
}
