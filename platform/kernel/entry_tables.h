// Entry tables of objects reached by entry number (the instance, its owner
// and NLS objects, extensions). Entries nobody provides lead to a function
// that names the object and the entry and ends the step, so no entry is
// ever a null pointer.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "host/hostblock.h"

// Ends the step with an internal error naming `object` and `entry`.
[[noreturn]] void hkEntryMissing(const char* object, int32_t entry);

template <const char* Object, int K>
void hkEntryMissingAt() {
  hkEntryMissing(Object, K);
}

template <const char* Object, size_t... K>
constexpr std::array<HkFn, sizeof...(K)> hkMissingEntries(std::index_sequence<K...>) {
  return {&hkEntryMissingAt<Object, static_cast<int>(K)>...};
}

// A table of N entries, all missing until set.
template <const char* Object, size_t N>
std::array<HkFn, N> hkEntryTable() {
  return hkMissingEntries<Object>(std::make_index_sequence<N>());
}

template <typename Fn>
inline void hkEntrySet(HkFn* table, int k, Fn* fn) {
  table[k] = reinterpret_cast<HkFn>(fn);
}
