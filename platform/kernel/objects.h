// Host objects with hashed method tables: the object root, the output
// manager placeholder, text objects. Objects made during a step belong to
// the step and are freed at its end unless released before (method 2).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/hkobject.h"

// A method table built from (id, function) pairs, with a parent.
class HkMethodTableDef {
 public:
  struct Method {
    uint32_t id;
    HkMethodFn* fn;
  };
  HkMethodTableDef(std::initializer_list<Method> methods, const HkMethodTable* parent);
  const HkMethodTable* table() const { return &table_; }

 private:
  static constexpr uint32_t kBuckets = 16;
  std::vector<HkMethodRecord> records_;
  std::vector<HkMethodEntry> entries_;
  const HkMethodEntry* buckets_[kBuckets] = {};
  HkMethodTable table_{};
};

enum HkObjectKind : uint32_t {
  HK_OBJKIND_ROOT = 1,
  HK_OBJKIND_OUTPUT_MANAGER = 2,
  HK_OBJKIND_TEXT = 3,
};

// Every object the platform makes. The first two words are those of an
// HkDestRecord, so the output manager serves as the current destination.
struct HkHostObject {
  const HkMethodTable* methods;
  uint32_t flags = 0;
  uint32_t kind = 0;
  std::string text;  // text objects
};

// The tables of the platform's objects.
const HkMethodTable* hkObjectTable();         // release only
const HkMethodTable* hkRootTable();           // create (147)
const HkMethodTable* hkOutputManagerTable();  // parent: the object table

// A new object of the step; null when memory ran out.
HkHostObject* hkObjectNew(HkObjectKind kind, const HkMethodTable* methods);
// Frees one object of the step (false when it is not one).
bool hkObjectFree(HkHostObject* object);
// Frees every object of the step.
void hkObjectsReleaseAll();
int32_t hkObjectsLive();

HkObject* hkObjRootGetImpl();
HkObject* hkTextFromLitImpl(const char* text, int64_t length);
const HkDestRecord* hkTextDestImpl(void* handle, uint32_t mask);
