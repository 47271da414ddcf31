// The list extension's interface as the core calls it: an object whose
// first words are its operations, called by slot number. Positions count
// from 0 in every call, except where a call says "counted from 1". The
// interface lives in word 7 of CoreObjects once the list routines have
// loaded the extension.
//
// Items are the core's descriptors: the extension keeps and hands them out,
// and never frees or copies one.
//
// A list object may have several holders (list values and items that share
// it; a new list has one). Shared lists are not changed: the core gives a
// holder a list of its own before it changes one, so a copy costs a holder
// and not a walk of everything nested.
#pragma once

#include <cstddef>
#include <cstdint>

struct ValueDesc;
struct CoreState;
struct CoreObjects;
struct HkHeap;

// A list object. The core reads these fields itself; the rest belongs to
// the extension.
struct HkList {
  uint32_t word0;
  int32_t count;       // 4: the item count (positions, empty ones too)
  uint32_t nameCount;  // 8: items that have a name; 0 when none has
  uint32_t word3;
  void* word2;
  HkHeap* heap;        // 24: heap of the core's temporary position arrays
};
static_assert(offsetof(HkList, count) == 4);
static_assert(offsetof(HkList, nameCount) == 8);
static_assert(offsetof(HkList, heap) == 24);

struct HkListIface;

enum HkListSlot : int {
  LST_CREATE = 5,        // (iface, case-sensitive, capacity, count, 0, 0, 0) -> new list or null
  LST_INSERT = 7,        // (iface, list, position 0..count, item, 0, 0) -> 0 or a status
  LST_FREE = 8,          // (list): frees the list object
  LST_ITEM = 9,          // (list, position, mode) -> item or null
  LST_SETITEM = 10,      // (list, position, item)
  LST_DUPLICATE = 11,    // (iface, list, core state, CoreObjects) -> new list or null
  LST_FINDNAME = 13,     // (list, name, length) -> position counted from 1, 0 when none
  LST_SETNAME = 14,      // (list, position, name, length) -> 0 or a status
  LST_DELETENAME = 15,   // (list, position)
  LST_GETNAMES = 16,     // (list, positions from 1 or null, count, heap, out text, out len, out n)
  LST_DELETEITEMS = 17,  // (list, positions from 1 as doubles, count)
  LST_COPYNAMES = 18,    // (source, destination, first destination position) -> 0 or a status
  LST_SHARE = 19,        // (list): one holder more
  LST_UNHOLD = 20,       // (list) -> holders left after one less; at 0 the caller frees the list
  LST_HOLDERS = 21,      // (list) -> holders
  LST_SLOTS = 32,
};

// lstItem modes.
enum : int32_t {
  LST_ITEM_PEEK = 0,    // leave the item in place
  LST_ITEM_TAKE = 1,    // hand it out for the caller to free (list release)
  LST_ITEM_DETACH = 2,  // hand it out and take it out of the list
};

// Statuses of the extension besides 0 and HKRC_NOMEM.
constexpr int32_t LSTRC_NAMETAKEN = static_cast<int32_t>(0x803FC011u);  // another item has the name
constexpr int32_t LSTRC_FULL = static_cast<int32_t>(0x803FC012u);       // 2147483647 items already
constexpr int32_t LSTRC_BADPOS = static_cast<int32_t>(0x803FC013u);     // no such position

// The largest item count of a list.
constexpr int64_t LST_MAX_ITEMS = 2147483647;

using HkLstCreateFn = HkList*(HkListIface* iface, int32_t caseSensitive, int64_t capacity, int64_t count,
                              int64_t, int64_t, int64_t);
using HkLstInsertFn = int32_t(HkListIface* iface, HkList* list, int32_t position, ValueDesc* item, int64_t,
                              int64_t);
using HkLstFreeFn = void(HkList* list);
using HkLstItemFn = ValueDesc*(HkList* list, int32_t position, int32_t mode);
using HkLstSetItemFn = void(HkList* list, int32_t position, ValueDesc* item);
using HkLstDuplicateFn = HkList*(HkListIface* iface, HkList* list, CoreState* cs,
                                 CoreObjects* objects);
using HkLstFindNameFn = int32_t(HkList* list, const char* name, int32_t length);
using HkLstSetNameFn = int32_t(HkList* list, int32_t position, const char* name, int32_t length);
using HkLstDeleteNameFn = void(HkList* list, int32_t position);
using HkLstGetNamesFn = int32_t(HkList* list, const double* positions, int32_t count, HkHeap* heap,
                                char** text, uint32_t* elemLen, int32_t* n);
using HkLstDeleteItemsFn = void(HkList* list, const double* positions, int32_t count);
using HkLstCopyNamesFn = int32_t(HkList* source, HkList* destination, int32_t first);
using HkLstShareFn = void(HkList* list);
using HkLstUnholdFn = int64_t(HkList* list);
using HkLstHoldersFn = int64_t(HkList* list);

struct HkListIface {
  void* slot[LST_SLOTS];
};

template <typename Fn>
inline Fn* qorlstop(HkListIface* iface, int k) {
  return reinterpret_cast<Fn*>(iface->slot[k]);
}

inline int32_t qorlstcount(const void* list) {
  return list != nullptr ? static_cast<const HkList*>(list)->count : 0;
}
