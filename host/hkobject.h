// Host objects with method tables hashed by numeric id, and the routine
// through which a module calls an object's operation by id.
//
// An object's first word points to its method table: a hash mask, the
// bucket heads and a parent table. An id not found in a table is looked up
// in its parent; an id found nowhere answers HK_NO_INTERFACE.
#pragma once

#include <cstdint>

#include "host/hkcall.h"

using HkMethodFn = uint64_t(void* object, void* datum, void* extra, uint64_t arg1, uint64_t arg2);

struct HkMethodRecord {
  HkMethodFn* fn;
  void* extra;
};

struct HkMethodEntry {
  const HkMethodEntry* next;
  void* datum;
  const HkMethodRecord* method;
  uint32_t id;
  uint32_t pad;
};

struct HkMethodTable {
  uint32_t mask;  // bucket index = id & mask
  uint32_t pad;
  const HkMethodEntry* const* buckets;
  const HkMethodTable* parent;
};

struct HkObject {
  const HkMethodTable* methods;
};

constexpr uint64_t HK_NO_INTERFACE = 0x80008001u;

// Method ids every platform object answers.
constexpr uint32_t HK_M_RELEASE = 2;   // (object) releases it
constexpr uint32_t HK_M_CREATE = 147;  // (count, items) creates a child object

// A request item of a create operation: id, kind and value. A text value
// points to its characters and has its length; an out value points to the
// cell that receives the object.
struct HkAttrItem {
  uint32_t id;
  uint32_t kind;
  const void* value;
  uint64_t length;
};
static_assert(sizeof(HkAttrItem) == 24);

// Item kinds.
enum : uint32_t {
  HK_ATTR_INT = 3,
  HK_ATTR_OBJECT_OUT = 12,
  HK_ATTR_FLAG = 13,
  HK_ATTR_TEXT = 20,
  HK_ATTR_TEXT_OBJECT = 66,
};

// Calls operation `id` of an object, starting at `table` (null: the
// object's own table) and following the parent chain.
inline uint64_t zattrcall(void* object, const HkMethodTable* table, uint32_t id, uint64_t arg1,
                          uint64_t arg2) {
  const HkMethodTable* t = table != nullptr ? table : static_cast<HkObject*>(object)->methods;
  for (; t != nullptr; t = t->parent) {
    for (const HkMethodEntry* e = t->buckets[id & t->mask]; e != nullptr; e = e->next) {
      if (e->id == id) return e->method->fn(object, e->datum, e->method->extra, arg1, arg2);
    }
  }
  return HK_NO_INTERFACE;
}

inline uint64_t hkArgWord(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The destination of the current output (the output manager object): an
// object with a flag word.
struct HkDestRecord {
  const HkMethodTable* methods;
  uint32_t flags;
  uint32_t pad;
};

constexpr int HK_SLOT_OBJ_ROOT_GET = 27;    // component 335
constexpr int HK_SLOT_TEXT_FROM_MSG = 16;   // component 329
constexpr int HK_SLOT_TEXT_FROM_ARG = 17;
constexpr int HK_SLOT_TEXT_FROM_LIT = 18;
constexpr int HK_SLOT_TEXT_DEST = 49;
constexpr int HK_SLOT_TEXT_CALL58 = 58;

using HkObjRootGetFn = HkObject*();
using HkTextFromLitFn = HkObject*(const char* text, int64_t length);
using HkTextDestFn = const HkDestRecord*(void* handle, uint32_t mask);
using HkTextCall58Fn = int32_t(void* object, int32_t what);

// The host's object root, or null.
inline HkObject* hkObjRootGet() { return hkCall<HkObjRootGetFn>(HK_OBJ_ROOT, HK_SLOT_OBJ_ROOT_GET); }

// A text object holding a copy of the text.
inline HkObject* hkTextFromLit(const char* text, int64_t length) {
  return hkCall<HkTextFromLitFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FROM_LIT, text, length);
}

// The destination record of the current output, or null.
inline const HkDestRecord* hkTextCall49(void* handle, uint32_t mask) {
  return hkCall<HkTextDestFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_DEST, handle, mask);
}
inline int32_t hkTextCall58(void* object, int32_t what) {
  return hkCall<HkTextCall58Fn>(HK_TEXT_OBJ, HK_SLOT_TEXT_CALL58, object, what);
}

// 1 when the current destination's flags share a bit with mask.
inline uint8_t qorattrflag(void* handle, uint32_t mask) {
  const HkDestRecord* r = hkTextCall49(handle, mask);
  return r != nullptr && (r->flags & mask) != 0 ? 1 : 0;
}
