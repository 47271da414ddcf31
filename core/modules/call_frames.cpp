/*
 * Runs user modules from outside the statement flow through a heap-allocated frame, whose slots
 * hold the result first, for a function, and then the arguments. A frame is created once, run as
 * often as needed and freed last; creation records the operation, statement and module that were
 * current so they can be restored or unhooked later. Between runs, single elements are moved
 * between the frame's values and larger matrices, at a position derived from the frame's counters.
 * The routines share the core state: the current module's active call, and operand slot 1, which
 * can be lent to a frame value and must be put back.
 */
#include "core/modules/call_frames.h"

#include <cstring>

#include "core/step/accessors.h"
#include "core/exec/exec.h"
#include "core/step/memory.h"
#include "core/modules/module_args.h"
#include "core/step/state.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"

namespace {

constexpr int16_t kStatusFrameMode = 305;

// The active frame of the current module, or null after a message naming
// what was asked of it.
ModuleCall* activeFrame(CoreState* cs, const char* what) {
  ModuleCall* f = cs != nullptr && cs->curModule != nullptr ? cs->curModule->activeCall : nullptr;
  if (f == nullptr) hkMessage(179, 141, what);
  return f;
}

// The element the frame's counters name, when it lies inside a value of n
// elements; -1 after a message.
int64_t frameElement(const ModuleCall* f, int64_t n, const char* what) {
  // With total 5, remaining 4 gives element 0 and remaining 0 gives element 4; remaining 5 gives
  // -1 and is refused. The message shows the position counted from 1.
  int64_t idx = static_cast<int64_t>(f->total) - f->remaining - 1;
  if (idx < 0 || idx >= n) {
    hkMessage(179, 143, what, idx + 1);
    return -1;
  }
  return idx;
}

int64_t elements(const ValueDesc* v) {
  // Returns 0 for a null or empty value, which makes frameElement refuse every position in it.
  if (v == nullptr || v->data == nullptr || v->rows < 1 || v->cols < 1) return 0;
  return static_cast<int64_t>(v->rows) * v->cols;
}

// Argument k (from 0) of the frame, or null after a message.
ValueDesc* frameArg(const ModuleCall* f, int32_t k, const char* what) {
  // Arguments follow the result, so argument 0 is slot 1 in a function frame and slot 0 in a
  // subroutine frame.
  if (k < 0 || k >= f->nargs || f->slots[f->nres + k] == nullptr) {
    hkMessage(179, 142, what, k);
    return nullptr;
  }
  return f->slots[f->nres + k];
}

bool numericWithData(const ValueDesc* v) { return v != nullptr && v->type == VT_NUMERIC && elements(v) > 0; }

}  // namespace

// The frame stores the descriptor pointers it is given, not copies, so arguments and result must
// outlive it. *out stays null on every failure.
int32_t qorcallnew(CoreState* cs, const char* name32, int32_t nargs, ValueDesc** args,
                   ValueDesc* result, int32_t kind, ModuleCall** out) {
  if (out != nullptr) *out = nullptr;
  if (cs == nullptr) cs = qorstate();
  int32_t nres = kind == MCK_FUNCTION ? 1 : 0;
  if (kind != MCK_FUNCTION && kind != MCK_SUBROUTINE) {
    hkMessage(179, 144, kind);
    return 3;
  }
  // The frame has MODULE_CALL_SLOTS slots for the result and the arguments.
  if (nargs < 0 || nargs > MODULE_CALL_SLOTS - nres || (nargs > 0 && args == nullptr)) {
    hkMessage(179, 140, MODULE_CALL_SLOTS, nargs, nres);
    return RC_BADVALUE;
  }
  auto* f = static_cast<ModuleCall*>(qormemget(sizeof(ModuleCall)));
  // Copies the full width of the field, so name32 must supply that many bytes, without relying on
  // a terminator.
  std::memcpy(f->name, name32, sizeof f->name);
  hkUpcase(f->name, sizeof f->name);
  ModuleRec* m = qormodfind(f->name, nargs);
  // The lookup has issued its own message, so only the frame is released here.
  if (m == nullptr) {
    qormemfree(f, sizeof(ModuleCall));
    return RC_BADVALUE;
  }
  if (kind == MCK_FUNCTION && m->isFunction == 0) {
    hkMessage(176, 39, name32);
    qormemfree(f, sizeof(ModuleCall));
    return 3;
  }
  if (kind == MCK_SUBROUTINE && m->isFunction != 0) {
    hkMessage(176, 44, name32);
    qormemfree(f, sizeof(ModuleCall));
    return 3;
  }
  f->core = cs;
  f->savedOp = cs->curOp;
  f->savedStmt = cs->curStmt;
  f->savedModule = cs->curModule;
  f->nargs = static_cast<int16_t>(nargs);
  f->module = m;
  f->kind = static_cast<uint8_t>(kind);
  f->nres = static_cast<int16_t>(nres);
  if (nres == 1) f->slots[0] = result;
  for (int32_t i = 0; i < nargs; ++i) f->slots[nres + i] = args[i];
  if (out != nullptr) *out = f;
  return RC_OK;
}

int32_t qorcallrun(ModuleCall* frame) {
  CoreState* cs = qorstate();
  // Without a current module there is nowhere to hook the frame.
  if (frame == nullptr || cs == nullptr || cs->curModule == nullptr) return RC_CALLFAIL;
  // Results of the module's own operations must not land in a lent value.
  qorcallslotreset(cs);
  // Kept aside because the run may change it; it is restored below together with the operation and
  // statement saved at creation.
  uint32_t mode = cs->callMode;
  cs->curModule->activeCall = frame;
  qormsgset(kStatusFrameMode);
  int32_t rc = qorexst();
  cs->curOp = frame->savedOp;
  cs->curStmt = frame->savedStmt;
  cs->callMode = mode;
  // An executor failure takes precedence over the frame's status. The status is read before it is
  // zeroed, so the next run of the same frame does not report it again.
  int32_t result = rc != 0 ? rc : frame->status;
  frame->status = 0;
  return result;
}

void qorcallfree(ModuleCall* frame) {
  if (frame == nullptr) return;
  CoreState* cs = qorstate();
  cs->callMode = static_cast<uint32_t>(frame->nres);
  qormsgset(0);
  // Unhooks the frame before its memory goes, but only if it is still the active call, so another
  // frame hooked since then stays in place.
  if (frame->savedModule != nullptr && frame->savedModule->activeCall == frame) {
    frame->savedModule->activeCall = nullptr;
  }
  // Slot 1 may still be lent to one of the frame's values.
  qorcallslotreset(cs);
  qormemfree(frame, sizeof(ModuleCall));
}

ModuleCall* qorcallget() {
  CoreState* cs = qorstate();
  return cs != nullptr && cs->curModule != nullptr ? cs->curModule->activeCall : nullptr;
}

void qorcallset(ModuleCall* frame) {
  CoreState* cs = qorstate();
  if (cs == nullptr || cs->curModule == nullptr) return;
  if (frame != nullptr) {
    cs->curModule->activeCall = frame;
    return;
  }
  // Stops after the first active call found, so those of modules further up remain.
  for (ModuleRec* m = cs->curModule; m != nullptr; m = m->caller) {
    if (m->activeCall != nullptr) {
      m->activeCall = nullptr;
      return;
    }
  }
}

ValueDesc* qorcallargget(int32_t k) {
  CoreState* cs = qorstate();
  const char* what = "Reading a call frame value";
  ModuleCall* f = activeFrame(cs, what);
  if (f == nullptr) return nullptr;
  // Here k counts over the result and the arguments together, unlike the argument routines below,
  // which count arguments only.
  if (k < 0 || k >= f->nres + f->nargs || f->slots[k] == nullptr) {
    hkMessage(179, 142, what, k);
    return nullptr;
  }
  // Saved only on the first loan; on a second one slot 1 already holds a frame value, which would
  // otherwise be recorded as the slot's own descriptor.
  if (cs->slotPreset == nullptr) cs->slotPreset = cs->slots[0];
  cs->slots[0] = f->slots[k];
  return f->slots[k];
}

void qorcallargstore(int32_t k, ValueDesc* value) {
  CoreState* cs = qorstate();
  const char* what = "Storing a call frame argument";
  ModuleCall* f = activeFrame(cs, what);
  if (f == nullptr) return;
  ValueDesc* arg = frameArg(f, k, what);
  if (arg == nullptr || value == nullptr || value->type != VT_NUMERIC) return;
  if (!numericWithData(arg)) {
    hkMessage(179, 143, what, 1);
    return;
  }
  // The position is checked against the matrix, while the argument always gives its first element.
  int64_t idx = frameElement(f, elements(value), what);
  if (idx < 0) return;
  static_cast<double*>(value->data)[idx] = *static_cast<const double*>(arg->data);
}

void qorcallargload(int32_t k, ValueDesc* value) {
  CoreState* cs = qorstate();
  const char* what = "Loading a call frame argument";
  ModuleCall* f = activeFrame(cs, what);
  if (f == nullptr) return;
  ValueDesc* arg = frameArg(f, k, what);
  if (arg == nullptr || value == nullptr) return;
  int64_t idx = frameElement(f, elements(value), what);
  if (idx < 0) return;
  if (value->type == VT_NUMERIC) {
    if (!numericWithData(arg)) {
      hkMessage(179, 143, what, 1);
      return;
    }
    *static_cast<double*>(arg->data) = static_cast<const double*>(value->data)[idx];
    return;
  }
  // The element's bytes must fit the argument's storage.
  uint32_t len = value->elemLen;
  // Compares total bytes, so an argument of one 8-byte element accepts an element of 8 bytes but
  // not one of 9.
  if (arg->data == nullptr || elements(arg) * arg->elemLen < static_cast<int64_t>(len)) {
    hkMessage(179, 143, what, 1);
    return;
  }
  std::memcpy(arg->data, static_cast<const char*>(value->data) + idx * len, len);
}

void qorcallresstore(int32_t k) {
  CoreState* cs = qorstate();
  const char* what = "Storing a call frame result";
  ModuleCall* f = activeFrame(cs, what);
  if (f == nullptr) return;
  // A subroutine frame has no result, and its slot 0 would be the first argument, so it is
  // refused.
  if (f->nres < 1 || k < 0 || k >= f->nres + f->nargs || f->slots[k] == nullptr) {
    hkMessage(179, 142, what, k);
    return;
  }
  ValueDesc* src = f->slots[k];
  ValueDesc* res = f->slots[0];
  if (!numericWithData(src) || !numericWithData(res)) {
    hkMessage(179, 143, what, 1);
    return;
  }
  // Here the counters select an element of the source slot, and the result receives it in its
  // first element.
  int64_t idx = frameElement(f, elements(src), what);
  if (idx < 0) return;
  *static_cast<double*>(res->data) = static_cast<const double*>(src->data)[idx];
}

void qorcallslotreset(CoreState* cs) {
  // The saved descriptor is kept after the reset, so repeated calls do no harm and a later loan
  // does not save it again.
  if (cs != nullptr && cs->slotPreset != nullptr) cs->slots[0] = cs->slotPreset;
}
