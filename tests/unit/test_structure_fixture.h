// Operations built by hand for the structural handlers: an OpRec with named
// operand slots over values the test owns, and a work heap that can grow
// its blocks in place.
#pragma once

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "core/link/link_util.h"
#include "core/step/memory.h"
#include "protocol/compiled.h"
#include "test_core_fixture.h"

// A work heap whose blocks have room for `room` times their size, so that
// every growth within that room keeps the block where it is.
struct RoomyHeap : HkHeap {
  int64_t room = 4;
  std::map<void*, uint64_t> capacity;
  int grown = 0;

  static void* alloc(HkHeap* h, uint64_t size, uint32_t) {
    auto* self = static_cast<RoomyHeap*>(h);
    uint64_t cap = (size > 0 ? size : 1) * static_cast<uint64_t>(self->room);
    void* p = std::calloc(1, cap);
    self->capacity[p] = cap;
    return p;
  }
  static void free(HkHeap* h, void* block) {
    auto* self = static_cast<RoomyHeap*>(h);
    ASSERT_EQ(self->capacity.erase(block), 1u) << "block freed twice or not from this heap";
    std::free(block);
  }
  static void release(HkHeap*) {}
  static void* grow(HkHeap* h, void* block, uint64_t size) {
    auto* self = static_cast<RoomyHeap*>(h);
    auto it = self->capacity.find(block);
    if (it == self->capacity.end() || size > it->second) return nullptr;
    ++self->grown;
    return block;
  }
  static constexpr HkHeapEntries kEntries = {nullptr, nullptr, &release, &alloc, &free, &grow};
  RoomyHeap() { entries = &kEntries; }
  ~RoomyHeap() {
    for (auto& [p, n] : capacity) std::free(p);
  }
};

class StructureUnit : public CoreUnit {
 protected:
  void TearDown() override {
    for (ValueDesc* v : made_) qorvalclear(v);
    CoreUnit::TearDown();
  }
  static char* slotName(const char* text) {
    return qorlinkname(text, static_cast<int32_t>(std::strlen(text)));
  }
  ValueDesc* num(const char* n, int32_t rows, int32_t cols, std::vector<double> x) {
    ValueDesc* v = matrix(n, rows, cols, std::move(x));
    made_.push_back(v);
    return v;
  }
  ValueDesc* text(const char* n, int32_t rows, int32_t cols, int32_t len, const char* cells) {
    ValueDesc* v = qorvalnew(n, static_cast<int32_t>(std::strlen(n)));
    v->type = VT_CHARACTER;
    v->elemLen = static_cast<uint32_t>(len);
    v->rows = rows;
    v->cols = cols;
    size_t bytes = static_cast<size_t>(rows) * cols * len;
    qortmpgetfor(v, bytes);
    std::memcpy(v->data, cells, bytes);
    made_.push_back(v);
    return v;
  }
  // An operation with the given results and arguments; a null value with a
  // null name is an omitted position.
  using Operand = std::pair<const char*, ValueDesc*>;
  OpRec* op(int16_t code, std::vector<Operand> results, std::vector<Operand> args) {
    int32_t n = static_cast<int32_t>(results.size() + args.size());
    auto* o = static_cast<OpRec*>(qormemget(static_cast<int32_t>(qoroprecbytes(n))));
    o->capacity = n;
    o->code = code;
    std::memset(o->name, ' ', sizeof o->name);
    o->nres = static_cast<int32_t>(results.size());
    o->narg = static_cast<int32_t>(args.size());
    int32_t i = 0;
    for (auto& r : results) o->slots[i++] = {r.first != nullptr ? slotName(r.first) : nullptr, r.second};
    for (auto& a : args) o->slots[i++] = {a.first != nullptr ? slotName(a.first) : nullptr, a.second};
    return o;
  }
  static std::vector<double> cells(const ValueDesc* v) {
    const auto* d = static_cast<const double*>(v->data);
    return std::vector<double>(d, d + static_cast<int64_t>(v->rows) * v->cols);
  }
  std::vector<ValueDesc*> made_;
};
