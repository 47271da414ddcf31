/*
 * Classifies a code unit by scanning a sorted table of inclusive ranges.
 */
#include "support/zwchar.h"

namespace {

struct CharRange {
  uint32_t first;
  uint32_t last;
};

// The White_Space property, in ascending order.
constexpr CharRange kSpaceRanges[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2028}, {0x2029, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

}  // namespace

int32_t zwisspace(uint32_t unit) {
  if (unit > 0x3000) return 0;
  for (const CharRange& r : kSpaceRanges) {
    // Relies on the ascending order: 0x41 passes 0x20, then stops at 0x85, as no later range can
    // hold it.
    if (unit < r.first) return 0;
    if (unit <= r.last) return 1;
  }
  return 0;
}
