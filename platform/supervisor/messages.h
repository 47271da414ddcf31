// Numbered messages of the host's catalogue, for the platform's own areas.
// Deliverables reach the same service through hkMessage (39,70).
#pragma once

#include <cstdint>

#include "host/hkarg.h"

int32_t hkSupMessage(int32_t group, int32_t number, const HkArg* args, int32_t nargs);

template <typename... A>
inline int32_t hkSupMessagef(int32_t group, int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkSupMessage(group, number, pack.v, pack.count);
}
