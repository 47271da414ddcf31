#include "support/zmodlist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/compiled.h"
#include "protocol/corestate.h"

namespace {

constexpr int kNameBytes = 32;

// Open addressing over the record pointers; the table doubles when half full.
struct ModIndex {
  uint64_t capacity;  // a power of two
  uint64_t count;
  ModuleRec** slots;
};

uint64_t hashName(const char* name32) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < kNameBytes; ++i) {
    h ^= static_cast<uint8_t>(name32[i]);
    h *= 1099511628211ull;
  }
  return h;
}

bool sameName(const ModuleRec* m, const char* name32) {
  return std::memcmp(m->name, name32, kNameBytes) == 0;
}

void place(ModuleRec** slots, uint64_t capacity, ModuleRec* m) {
  uint64_t i = hashName(m->name) & (capacity - 1);
  while (slots[i] != nullptr) i = (i + 1) & (capacity - 1);
  slots[i] = m;
}

bool grow(ModIndex* x) {
  uint64_t capacity = x->capacity == 0 ? 64 : x->capacity * 2;
  auto* slots = static_cast<ModuleRec**>(std::calloc(capacity, sizeof(ModuleRec*)));
  if (slots == nullptr) return false;
  for (uint64_t i = 0; i < x->capacity; ++i) {
    if (x->slots[i] != nullptr) place(slots, capacity, x->slots[i]);
  }
  std::free(x->slots);
  x->slots = slots;
  x->capacity = capacity;
  return true;
}

ModuleRec* findIndexed(const ModIndex* x, const char* name32) {
  uint64_t i = hashName(name32) & (x->capacity - 1);
  while (ModuleRec* m = x->slots[i]) {
    if (sameName(m, name32)) return m;
    i = (i + 1) & (x->capacity - 1);
  }
  return nullptr;
}

// Indexes m unless a module of its name is indexed already (the list's first
// of a name is the one found). Without memory for the index it is dropped,
// and finding walks the list.
void indexModule(CoreState* cs, ModuleRec* m) {
  auto* x = static_cast<ModIndex*>(cs->moduleIndex);
  if (x == nullptr) {
    if (cs->modules != m) return;  // the index covers the list from its start
    x = static_cast<ModIndex*>(std::calloc(1, sizeof(ModIndex)));
    if (x == nullptr) return;
    cs->moduleIndex = x;
  }
  if ((x->count + 1) * 2 > x->capacity && !grow(x)) {
    zmodlistrelease(cs);
    return;
  }
  if (findIndexed(x, m->name) != nullptr) return;
  place(x->slots, x->capacity, m);
  ++x->count;
}

}  // namespace

void zmodlistappend(CoreState* cs, ModuleRec* m) {
  m->stmtTail = &m->stmts;
  if (cs->modulesTail != nullptr) {
    cs->modulesTail->next = m;
  } else {
    cs->modules = m;
  }
  cs->modulesTail = m;
  indexModule(cs, m);
}

ModuleRec* zmodlistfind(const CoreState* cs, const char* name32) {
  if (const auto* x = static_cast<const ModIndex*>(cs->moduleIndex); x != nullptr) {
    return findIndexed(x, name32);
  }
  for (ModuleRec* m = cs->modules; m != nullptr; m = m->next) {
    if (sameName(m, name32)) return m;
  }
  return nullptr;
}

void zmodlistrelease(CoreState* cs) {
  auto* x = static_cast<ModIndex*>(cs->moduleIndex);
  if (x == nullptr) return;
  std::free(x->slots);
  std::free(x);
  cs->moduleIndex = nullptr;
}
