#include "platform/kernel/components.h"

#include <cstdio>
#include <memory>

#include "host/unwind.h"

namespace {

struct ComponentTables {
  HkFn* tables[HK_COMPONENTS] = {};
  uint32_t slots[HK_COMPONENTS] = {};
  uint8_t used[HK_COMPONENTS] = {};
  std::unique_ptr<HkFn[]> storage[HK_COMPONENTS];
  HostBlock block{};
};

ComponentTables& state() {
  static ComponentTables s;
  return s;
}

// Reached through any slot that was never registered: a call the host
// does not provide. It names the service and ends the step.
void missingService() {
  HostBlock* hb = hkHostBlock();
  std::fprintf(stderr, "qor: internal error: host service (%u,%u) is not provided\n",
               hb->lastComponent, hb->lastSlot);
  throw HkStepAbort(9999);
}

HkFn* tableFor(int component) {
  ComponentTables& s = state();
  if (s.tables[component] == nullptr) {
    s.storage[component] = std::make_unique<HkFn[]>(HK_SLOTS);
    for (int i = 0; i < HK_SLOTS; ++i) s.storage[component][i] = &missingService;
    s.tables[component] = s.storage[component].get();
    s.slots[component] = HK_SLOTS;
  }
  return s.tables[component];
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
  tableFor(component)[slot] = fn != nullptr ? fn : &missingService;
}

bool hkSlotPresent(int component, int slot) {
  if (component < 0 || component >= HK_COMPONENTS || slot < 0 || slot >= HK_SLOTS) return false;
  HkFn* t = state().tables[component];
  return t != nullptr && t[slot] != &missingService;
}

void hkSlotsReset() {
  ComponentTables& s = state();
  for (int c = 0; c < HK_COMPONENTS; ++c) {
    s.storage[c].reset();
    s.tables[c] = nullptr;
    s.slots[c] = 0;
    s.used[c] = 0;
  }
}
