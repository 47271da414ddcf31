/*
 * Keeps the function tables through which host services are called, and the one host block that
 * points at them. Registration gives a component its own table on first use; until then it shares
 * a table whose entries all lead to missingService. A component can also be pointed at a table
 * supplied by a caller and later be given back its own. All of it lives in one static object that
 * state() builds on first use.
 */
#include "platform/kernel/components.h"

#include <cstdio>
#include <memory>

#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "platform/supervisor/messages.h"

namespace {

struct ComponentTables {
  HkFn* tables[HK_COMPONENTS] = {};
  uint32_t slots[HK_COMPONENTS] = {};
  uint8_t used[HK_COMPONENTS] = {};
  std::unique_ptr<HkFn[]> storage[HK_COMPONENTS];
  HostBlock block{};
};

void missingService();

// One table of missing entries serves every component without slots of its own.
HkFn* sharedMissing() {
  // This table must stay unwritten once built: a write would change the slot for all components
  // that share it, so ownTable makes a separate table before anything is registered.
  static HkFn* t = [] {
    HkFn* m = new HkFn[HK_SLOTS];
    for (int i = 0; i < HK_SLOTS; ++i) m[i] = &missingService;
    return m;
  }();
  return t;
}

ComponentTables& state() {
  static ComponentTables s = [] {
    ComponentTables t;
    for (int c = 0; c < HK_COMPONENTS; ++c) {
      t.tables[c] = sharedMissing();
      t.slots[c] = HK_SLOTS;
    }
    return t;
  }();
  return s;
}

// Reached through any slot that was never registered: a call the host
// does not provide. It names the service and ends the step.
void missingService() {
  // The entry receives no arguments, so lastComponent and lastSlot must already be in the host
  // block when it is reached.
  HostBlock* hb = hkHostBlock();
  hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_NO_SERVICE, hb->lastComponent, hb->lastSlot);
  throw HkStepAbort(HK_END_INTERNAL);
}

HkFn* ownTable(int component) {
  ComponentTables& s = state();
  if (s.storage[component] == nullptr) {
    s.storage[component] = std::make_unique<HkFn[]>(HK_SLOTS);
    for (int i = 0; i < HK_SLOTS; ++i) s.storage[component][i] = &missingService;
    s.tables[component] = s.storage[component].get();
    s.slots[component] = HK_SLOTS;
  }
  return s.storage[component].get();
}

}  // namespace

HostBlock* hkHostBlock() {
  ComponentTables& s = state();
  s.block.components = s.tables;
  s.block.componentSlots = s.slots;
  s.block.used = s.used;
  return &s.block;
}

void hkSlotSetRaw(int component, int slot, HkFn fn) {
  if (component < 0 || component >= HK_COMPONENTS || slot < 0 || slot >= HK_SLOTS) {
    std::fprintf(stderr, "qor: internal error: bad host slot (%d,%d)\n", component, slot);
    return;
  }
  ownTable(component)[slot] = fn != nullptr ? fn : &missingService;
}

bool hkSlotPresent(int component, int slot) {
  if (component < 0 || component >= HK_COMPONENTS || slot < 0 || slot >= HK_SLOTS) return false;
  // Looks at the component's own storage, so entries of a table given to hkComponentTableSet do
  // not count here.
  HkFn* t = state().storage[component].get();
  return t != nullptr && t[slot] != &missingService;
}

void hkSlotsReset() {
  ComponentTables& s = state();
  for (int c = 0; c < HK_COMPONENTS; ++c) {
    s.storage[c].reset();
    s.tables[c] = sharedMissing();
    s.slots[c] = HK_SLOTS;
    s.used[c] = 0;
  }
}

void hkComponentTableSet(int component, HkFn* table, uint32_t slots) {
  if (component < 0 || component >= HK_COMPONENTS) return;
  ComponentTables& s = state();
  s.tables[component] = table;
  s.slots[component] = slots;
}

void hkComponentTableRestore(int component) {
  if (component < 0 || component >= HK_COMPONENTS) return;
  ComponentTables& s = state();
  ownTable(component);
  // ownTable repoints the component only when it creates the storage; storage that already existed
  // has to be put back here.
  s.tables[component] = s.storage[component].get();
  s.slots[component] = HK_SLOTS;
}

HkFn hkMissingServiceEntry() { return &missingService; }
