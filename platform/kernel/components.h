// The host block and the component tables behind every host service.
//
// Each platform area registers its services with hkSlotSet, using the
// function type that the matching stub in host/ calls, so a stub and its
// implementation share one signature. Slots nobody registered lead to an
// entry that reports the missing (component, slot) and aborts the step.
#pragma once

#include <cstdint>

#include "host/hostblock.h"

// Highest slot number + 1 of any component.
constexpr int HK_SLOTS = 1024;

// The one host block of the process, with its tables.
HostBlock* hkHostBlock();

// Registers `fn` as entry `slot` of `component`.
void hkSlotSetRaw(int component, int slot, HkFn fn);

template <typename Fn>
inline void hkSlotSet(int component, int slot, Fn* fn) {
  hkSlotSetRaw(component, slot, reinterpret_cast<HkFn>(fn));
}

// True when `slot` of `component` has a registered entry.
bool hkSlotPresent(int component, int slot);

// Clears every registration (tests).
void hkSlotsReset();

// Points a component straight at a table (a registered vector, kept as it
// lies in its module); `slots` bounds it for the host's reports.
void hkComponentTableSet(int component, HkFn* table, uint32_t slots);
// Gives a component back its own table of registered slots.
void hkComponentTableRestore(int component);

// The entry reached through any unregistered slot: it names the missing
// (component, slot) and ends the step.
HkFn hkMissingServiceEntry();
