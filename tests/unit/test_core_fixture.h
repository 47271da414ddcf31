// A CoreState for unit tests of the core's own routines, compiled into the
// test program: the host step of HostStep, the task's procedure record, a
// step pool from the host, a counting work heap and a list extension double.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/lists/listiface.h"
#include "core/step/values.h"
#include "host_fixture.h"
#include "platform/kernel/memory.h"
#include "protocol/corestate.h"

// A work heap that counts its blocks and can refuse: blocks above
// `refuseAbove` bytes are refused, and blocks of `pretendAbove` bytes or
// more are granted without memory behind them (for the size limits; they
// are never touched).
struct CountingHeap : HkHeap {
  int64_t refuseAbove = INT64_MAX;
  int64_t pretendAbove = int64_t{1} << 30;
  int64_t failAfter = -1;  // refuse every allocation after this many more
  std::map<void*, uint64_t> live;
  std::vector<uint64_t> sizes;  // every size asked for

  static void* alloc(HkHeap* h, uint64_t size, uint32_t) {
    auto* self = static_cast<CountingHeap*>(h);
    self->sizes.push_back(size);
    if (self->failAfter == 0) return nullptr;
    if (self->failAfter > 0) --self->failAfter;
    if (static_cast<int64_t>(size) > self->refuseAbove) return nullptr;
    void* p = static_cast<int64_t>(size) >= self->pretendAbove
                  ? reinterpret_cast<void*>(uintptr_t{0x10000} + self->live.size() * 16)
                  : std::calloc(1, size > 0 ? size : 1);
    self->live[p] = size;
    return p;
  }
  static void free(HkHeap* h, void* block) {
    auto* self = static_cast<CountingHeap*>(h);
    auto it = self->live.find(block);
    ASSERT_NE(it, self->live.end()) << "block freed twice or not from this heap";
    if (static_cast<int64_t>(it->second) < self->pretendAbove) std::free(block);
    self->live.erase(it);
  }
  static void release(HkHeap*) {}
  static void* grow(HkHeap*, void*, uint64_t) { return nullptr; }

  static constexpr HkHeapEntries kEntries = {nullptr, nullptr, &release, &alloc, &free, &grow};
  CountingHeap() { entries = &kEntries; }
  ~CountingHeap() {
    for (auto& [p, n] : live) {
      if (static_cast<int64_t>(n) < pretendAbove) std::free(p);
    }
  }
};

// The list extension's interface over lists of at most 16 positions.
struct FakeList {
  uint32_t word0 = 0;
  int32_t count = 0;
  ValueDesc* items[16] = {};
  int64_t holders = 1;
};
static_assert(offsetof(FakeList, count) == 4);

struct ListDouble {
  HkListIface iface{};
  int freed = 0;
  int duplicates = 0;
  bool refuseDuplicate = false;

  static ListDouble* self;
  static void lstFree(HkList* l) {
    ++self->freed;
    delete reinterpret_cast<FakeList*>(l);
  }
  static ValueDesc* lstItem(HkList* l, int32_t i, int32_t mode) {
    auto* f = reinterpret_cast<FakeList*>(l);
    ValueDesc* v = f->items[i];
    if (mode != LST_ITEM_PEEK) f->items[i] = nullptr;
    return v;
  }
  static void lstSetItem(HkList* l, int32_t i, ValueDesc* v) { reinterpret_cast<FakeList*>(l)->items[i] = v; }
  static HkList* lstDuplicate(HkListIface*, HkList* l, CoreState*, CoreObjects*) {
    if (self->refuseDuplicate) return nullptr;
    ++self->duplicates;
    auto* f = new FakeList;
    f->count = reinterpret_cast<FakeList*>(l)->count;
    return reinterpret_cast<HkList*>(f);
  }

  static void lstShare(HkList* l) { ++reinterpret_cast<FakeList*>(l)->holders; }
  static int64_t lstUnhold(HkList* l) { return --reinterpret_cast<FakeList*>(l)->holders; }
  static int64_t lstHolders(HkList* l) { return reinterpret_cast<FakeList*>(l)->holders; }

  ListDouble() {
    self = this;
    iface.slot[LST_SHARE] = reinterpret_cast<void*>(&lstShare);
    iface.slot[LST_UNHOLD] = reinterpret_cast<void*>(&lstUnhold);
    iface.slot[LST_HOLDERS] = reinterpret_cast<void*>(&lstHolders);
    iface.slot[LST_FREE] = reinterpret_cast<void*>(&lstFree);
    iface.slot[LST_ITEM] = reinterpret_cast<void*>(&lstItem);
    iface.slot[LST_SETITEM] = reinterpret_cast<void*>(&lstSetItem);
    iface.slot[LST_DUPLICATE] = reinterpret_cast<void*>(&lstDuplicate);
  }
};
inline ListDouble* ListDouble::self = nullptr;

class CoreUnit : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    std::memset(&proc_, 0, sizeof proc_);
    cs_ = new CoreState{};
    proc_.core = cs_;
    *hkTaskProcSlot(zhostblock->task) = &proc_;
    cs_->memPool = hkPoolNew("core unit pool");
    cs_->workHeap = &heap_;
    cs_->allocFail = &fail_;
    cs_->objects = &objects_;
    objects_.lstInterface = &lists_.iface;
    cs_->curScope = &cs_->globalRoot;
    cs_->foldNames = 1;
    cs_->missingValue = zmissdot();
    for (ValueDesc*& s : cs_->slots) s = qorvalnew("RESULT", 6);
  }
  void TearDown() override {
    for (ValueDesc* s : cs_->slots) qorvalclear(s);
    hkPoolDelete(cs_->memPool);
    *hkTaskProcSlot(zhostblock->task) = nullptr;
    delete cs_;
    HostStep::TearDown();
  }
  // Blocks of the step pool in use.
  uint64_t poolBlocks() const { return hkPoolStore(cs_->memPool)->blocksInUse(); }

  // A numeric matrix value of the given elements.
  ValueDesc* matrix(const char* name, int32_t rows, int32_t cols, std::vector<double> x) {
    ValueDesc* v = qorvalnew(name, static_cast<int32_t>(std::strlen(name)));
    v->type = VT_NUMERIC;
    v->elemLen = 8;
    v->rows = rows;
    v->cols = cols;
    qortmpgetfor(v, x.size() * 8);
    std::memcpy(v->data, x.data(), x.size() * 8);
    return v;
  }
  static void qortmpgetfor(ValueDesc* v, size_t bytes);

  ProcRecord proc_;
  CoreState* cs_ = nullptr;
  CountingHeap heap_;
  AllocFailRec fail_{};
  CoreObjects objects_{};
  ListDouble lists_;
};

#include "core/step/memory.h"
inline void CoreUnit::qortmpgetfor(ValueDesc* v, size_t bytes) {
  ASSERT_NE(qortmpget(&v->data, static_cast<int64_t>(bytes)), nullptr);
}

#include "core/step/service_vector.h"
#include "host/hkkernel.h"
#include "protocol/servicevector.h"
// A step whose core serves function modules through its service vector, as
// their calls and the polls of their long loops need.
class CoreServiceUnit : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    ASSERT_EQ(hkVectorRegister(SVCID_CORE, &qorservicevector, nullptr), 0);
  }
  void TearDown() override {
    hkVectorUnregister(SVCID_CORE);
    CoreUnit::TearDown();
  }
};
