// Calling a host service by (component, slot).
//
// Every service stub in host/ is a typed inline function over hkCall. The
// platform registers each entry with the same function type, so a stub and
// its implementation cannot disagree on the signature.
#pragma once

#include "host/hostblock.h"

template <typename Fn>
inline Fn* hkEntry(int component, int slot) {
  HostBlock* hb = zhostblock;
  hb->used[component] = 1;
  hb->lastComponent = static_cast<uint32_t>(component);
  hb->lastSlot = static_cast<uint32_t>(slot);
  return reinterpret_cast<Fn*>(hb->components[component][slot]);
}

template <typename Fn, typename... A>
inline auto hkCall(int component, int slot, A&&... args) {
  return hkEntry<Fn>(component, slot)(static_cast<A&&>(args)...);
}
