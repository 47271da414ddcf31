#include "core/modules/module_frames.h"

#include <cstring>

#include "core/link/link_util.h"
#include "core/modules/module_args.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "protocol/compiled.h"
#include "protocol/value.h"

namespace {

// Open addressing over the module record pointers; the table doubles when
// half full.
struct FrameTable {
  uint32_t capacity;  // a power of two
  uint32_t count;
  ModuleFrame** slots;
  ModuleFrame* last;  // the record found last: a call's exit finds its entry's
};

constexpr uint32_t kFirstCapacity = 16;

uint32_t home(const ModuleRec* m, uint32_t capacity) {
  auto p = reinterpret_cast<uintptr_t>(m) >> 4;
  return static_cast<uint32_t>((p * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

void place(ModuleFrame** slots, uint32_t capacity, ModuleFrame* f) {
  uint32_t i = home(f->module, capacity);
  while (slots[i] != nullptr) i = (i + 1) & (capacity - 1);
  slots[i] = f;
}

FrameTable* tableOf(CoreState* cs, bool create) {
  auto* t = static_cast<FrameTable*>(cs->moduleFrames);
  if (t != nullptr || !create) return t;
  t = static_cast<FrameTable*>(qormemget(sizeof(FrameTable)));
  t->capacity = kFirstCapacity;
  t->slots = static_cast<ModuleFrame**>(qormemget(sizeof(ModuleFrame*) * kFirstCapacity));
  cs->moduleFrames = t;
  return t;
}

void grow(FrameTable* t) {
  uint32_t capacity = t->capacity * 2;
  auto* slots = static_cast<ModuleFrame**>(qormemget(static_cast<int32_t>(sizeof(ModuleFrame*) * capacity)));
  for (uint32_t i = 0; i < t->capacity; ++i) {
    if (t->slots[i] != nullptr) place(slots, capacity, t->slots[i]);
  }
  qormemfree(t->slots, static_cast<int32_t>(sizeof(ModuleFrame*) * t->capacity));
  t->slots = slots;
  t->capacity = capacity;
}

// The slot holding m's record, or -1.
int64_t slotOf(const FrameTable* t, const ModuleRec* m) {
  uint32_t mask = t->capacity - 1;
  for (uint32_t i = home(m, t->capacity);; i = (i + 1) & mask) {
    ModuleFrame* f = t->slots[i];
    if (f == nullptr) return -1;
    if (f->module == m) return i;
  }
}

// Empties slot i and moves later records of its probe run back, so that
// every record stays reachable from its home slot.
void erase(FrameTable* t, uint32_t i) {
  uint32_t mask = t->capacity - 1;
  uint32_t j = i;
  for (;;) {
    t->slots[i] = nullptr;
    uint32_t k;
    do {
      j = (j + 1) & mask;
      if (t->slots[j] == nullptr) return;
      k = home(t->slots[j]->module, t->capacity);
      // The record at j stays when its home lies cyclically in (i, j].
    } while (i <= j ? (i < k && k <= j) : (i < k || k <= j));
    t->slots[i] = t->slots[j];
    i = j;
  }
}

void freeHidden(ModuleFrame* f) {
  int32_t bytes = static_cast<int32_t>(sizeof(void*) * f->params);
  if (f->blocks != nullptr) {
    for (int32_t k = 0; k < f->params; ++k) qortmpfree(&f->blocks[k]);
    qormemfree(f->blocks, bytes);
  }
  if (f->hidden != nullptr) qormemfree(f->hidden, bytes);
  f->hidden = nullptr;
  f->blocks = nullptr;
}

// Fills f for m's current definition.
void describe(CoreState* cs, ModuleFrame* f, ModuleRec* m) {
  freeHidden(f);
  f->module = m;
  f->start = m->stmts;
  f->params = qorlinkparamcount(m);
  f->scope = qormodscope(m);
  f->foldNames = cs->foldNames;
  if (f->params > 0) {
    int32_t bytes = static_cast<int32_t>(sizeof(void*) * f->params);
    f->hidden = static_cast<ValueDesc**>(qormemget(bytes));
    f->blocks = static_cast<void**>(qormemget(bytes));
  }
}

// m's record, made or brought up to date.
ModuleFrame* lookup(CoreState* cs, FrameTable* t, ModuleRec* m) {
  int64_t i = slotOf(t, m);
  if (i >= 0) {
    ModuleFrame* f = t->slots[i];
    if (f->start != m->stmts) {
      describe(cs, f, m);
    } else if (f->foldNames != cs->foldNames) {
      // Another name order may find other symbols: look them up again.
      if (f->hidden != nullptr) std::memset(f->hidden, 0, sizeof(ValueDesc*) * f->params);
      f->foldNames = cs->foldNames;
    }
    return f;
  }
  if ((t->count + 1) * 2 > t->capacity) grow(t);
  auto* f = static_cast<ModuleFrame*>(qormemget(sizeof(ModuleFrame)));
  describe(cs, f, m);
  place(t->slots, t->capacity, f);
  ++t->count;
  return f;
}

}  // namespace

ModuleFrame* qormodframe(CoreState* cs, ModuleRec* m) {
  FrameTable* t = tableOf(cs, true);
  if (ModuleFrame* f = t->last;
      f != nullptr && f->module == m && f->start == m->stmts && f->foldNames == cs->foldNames) {
    return f;
  }
  ModuleFrame* f = lookup(cs, t, m);
  t->last = f;
  return f;
}

void qormodframekeep(ModuleFrame* frame) {
  if (frame == nullptr || frame->hidden == nullptr) return;
  for (int32_t k = 0; k < frame->params; ++k) {
    ValueDesc* v = frame->hidden[k];
    // Only a symbol as the call left it: a block holding one pointer.
    if (v == nullptr || v->data == nullptr || v->handle != nullptr || v->elemLen != sizeof(ValueDesc*) ||
        v->rows != 0 || v->cols != 0 || v->type != VT_UNDEFINED || frame->blocks[k] != nullptr) {
      continue;
    }
    frame->blocks[k] = v->data;
    v->data = nullptr;
    v->elemLen = 0;
  }
}

void qormodframedrop(ModuleRec* m) {
  CoreState* cs = qorstate();
  FrameTable* t = cs != nullptr ? tableOf(cs, false) : nullptr;
  if (t == nullptr || m == nullptr) return;
  int64_t i = slotOf(t, m);
  if (i < 0) return;
  ModuleFrame* f = t->slots[i];
  if (t->last == f) t->last = nullptr;
  erase(t, static_cast<uint32_t>(i));
  --t->count;
  freeHidden(f);
  qormemfree(f, sizeof(ModuleFrame));
}
