// The list extension's interface as the core calls it: an object whose
// first words are its operations, called by slot number. Positions count
// from 0. The interface lives in word 7 of CoreObjects once the list
// routines have loaded the extension.
#pragma once

#include <cstdint>

struct ValueDesc;
struct CoreState;
struct CoreObjects;

// A list object: its second 32-bit word is the item count.
struct HkList {
  uint32_t word0;
  int32_t count;
};

struct HkListIface;

enum HkListSlot : int {
  LST_FREE = 8,       // (list): frees the list object
  LST_ITEM = 9,       // (list, position, mode) -> item or null
  LST_SETITEM = 10,   // (list, position, item)
  LST_DUPLICATE = 11, // (interface, list, core state, CoreObjects) -> new list or null
};

// lstItem modes.
enum : int32_t {
  LST_ITEM_PEEK = 0,    // leave the item in place
  LST_ITEM_TAKE = 1,    // hand it out for the caller to free (list release)
  LST_ITEM_DETACH = 2,  // hand it out and take it out of the list
};

using HkLstFreeFn = void(HkList* list);
using HkLstItemFn = ValueDesc*(HkList* list, int32_t position, int32_t mode);
using HkLstSetItemFn = void(HkList* list, int32_t position, ValueDesc* item);
using HkLstDuplicateFn = HkList*(HkListIface* iface, HkList* list, CoreState* cs,
                                 CoreObjects* objects);

struct HkListIface {
  void* slot[32];
};

template <typename Fn>
inline Fn* qorlstop(HkListIface* iface, int k) {
  return reinterpret_cast<Fn*>(iface->slot[k]);
}

inline int32_t qorlstcount(const void* list) {
  return list != nullptr ? static_cast<const HkList*>(list)->count : 0;
}
