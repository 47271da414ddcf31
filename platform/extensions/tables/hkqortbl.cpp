// The "hkqortbl" extension: its interface, handed out by operation 9 for
// the table interface's identifier, makes and copies table objects.
#include <cstring>
#include <new>

#include "host/hksupervisor.h"
#include "platform/extensions/registry.h"
#include "platform/extensions/tables/table_store.h"
#include "platform/kernel/entry_tables.h"

namespace {

constexpr char kIfaceName[] = "table interface";

// One per open extension, owned through its state pointer.
struct TblInterface : HkTableIface {
  void* events = nullptr;
};

// Counts the open hkqortbl extensions, since their tables are shared and not tied to one of them.
int32_t openCount = 0;

void tiSetEvents(HkTableIface* ti, void* events) {
  if (ti != nullptr) static_cast<TblInterface*>(ti)->events = events;
}

int32_t tiCreate(HkTableIface*, uint32_t, HkTable** out) {
  if (out == nullptr) return HK_TBL_BAD_ARGUMENT;
  *out = hkTblNew();
  return *out != nullptr ? HK_OK : HK_TBL_NO_MEMORY;
}

int32_t tiCopy(HkTableIface*, HkTable* source, HkTable** out) {
  if (out == nullptr) return HK_TBL_BAD_ARGUMENT;
  *out = nullptr;
  // The address of the entry table serves as a type check: only an object made by this table store
  // may be cast to TblTable below.
  if (source == nullptr || source->entries != hkTblEntries()) return HK_TBL_BAD_ARGUMENT;
  TblTable* t = hkTblNew();
  if (t == nullptr) return HK_TBL_NO_MEMORY;
  try {
    // Only columns and rows are carried over; whatever else the new table holds stays as hkTblNew
    // set it.
    const auto* from = static_cast<const TblTable*>(source);
    t->columns = from->columns;
    t->rows = from->rows;
  } catch (const std::bad_alloc&) {
    // Copying the columns may run out of memory midway, so the new table is released and *out
    // stays null.
    hkObjEntry<TblRefFn>(t, TBL_RELEASE)(t);
    return HK_TBL_NO_MEMORY;
  }
  *out = t;
  return HK_OK;
}

void tiSetMaxNameLength(HkTableIface*, int32_t n) {
  if (n > 0) hkTblMaxNameLength = n;
}

void tiRelease(HkEntryObject*) {}  // lives with its extension

const HkFn* ifaceEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kIfaceName, 16>();
    hkEntrySet<HkObjReleaseFn>(a.data(), HK_OBJ_ENTRY_RELEASE, &tiRelease);
    hkEntrySet<TiSetEventsFn>(a.data(), TI_SET_EVENTS, &tiSetEvents);
    hkEntrySet<TiCreateFn>(a.data(), TI_CREATE, &tiCreate);
    hkEntrySet<TiCopyFn>(a.data(), TI_COPY, &tiCopy);
    hkEntrySet<TiSetMaxNameLengthFn>(a.data(), TI_SET_MAX_NAME_LENGTH, &tiSetMaxNameLength);
    return a;
  }();
  return t.data();
}

// Hands out the same interface object on each call, without counting references; it becomes
// invalid when the extension closes.
int32_t getInterface(HkPlatformExtension* ext, const uint8_t* id, void** out) {
  if (out == nullptr) return HK_ERR_BAD_ARGUMENT;
  *out = nullptr;
  if (id == nullptr || std::memcmp(id, HK_TABLE_IFACE_ID, sizeof HK_TABLE_IFACE_ID) != 0) {
    return HK_ERR_NOT_FOUND;
  }
  *out = ext->state;
  return HK_OK;
}

void closeTables(HkPlatformExtension* ext) {
  delete static_cast<TblInterface*>(ext->state);
  ext->state = nullptr;
  // The tables outlive no step: the last extension to close frees what is left.
  if (--openCount == 0) hkTablesFreeAll();
}

}  // namespace

// On failure nothing has been counted and close is still null, so the registry's cleanup cannot
// lower openCount by mistake.
int32_t hkqortblOpen(HkPlatformExtension* ext, void*) {
  auto* ti = new (std::nothrow) TblInterface;
  if (ti == nullptr) return HK_ERR_NO_MEMORY;
  ti->entries = ifaceEntries();
  ext->state = ti;
  ext->close = &closeTables;
  ext->getInterface = &getInterface;
  ++openCount;
  // The limit is shared by all open extensions, so each new open undoes a value set earlier
  // through tiSetMaxNameLength.
  hkTblMaxNameLength = 32;
  return HK_OK;
}
