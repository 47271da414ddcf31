// The Unicode character database extension, on ICU: the class bits of a
// code point and the case forms of a 16-bit unit, by the same rules as the
// built-in tables of the UTF-16 routines (support/text/zwclass_bits.h).
#include <unicode/uchar.h>

#include "platform/extensions/registry.h"
#include "support/text/zwclass_bits.h"

namespace {

uint32_t classBits(uint32_t c) {
  if (c > 0x10FFFF) return 0;
  return zwclassbits(u_charType(static_cast<UChar32>(c)));
}

// Units only: a mapping that leaves the 16-bit range keeps the unit.
uint32_t unitOf(uint32_t unit, uint32_t mapped) { return mapped > 0xFFFF ? unit : mapped; }

uint32_t lowerOf(uint32_t unit) {
  if (unit > 0xFFFF) return unit;
  return unitOf(unit, zwlowermap(unit, static_cast<uint32_t>(u_tolower(static_cast<UChar32>(unit)))));
}

uint32_t upperOf(uint32_t unit) {
  if (unit > 0xFFFF) return unit;
  return unitOf(unit, zwuppermap(unit, static_cast<uint32_t>(u_toupper(static_cast<UChar32>(unit)))));
}

}  // namespace

int32_t hknlsudbOpen(HkPlatformExtension* ext, void*) {
  ext->iface.word[HK_UDB_CLASS_BITS] = reinterpret_cast<void*>(&classBits);
  ext->iface.word[HK_UDB_LOWER] = reinterpret_cast<void*>(&lowerOf);
  ext->iface.word[HK_UDB_UPPER] = reinterpret_cast<void*>(&upperOf);
  return 0;
}
