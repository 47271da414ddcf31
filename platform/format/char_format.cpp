// Character values into fixed-width fields, formatting into a buffer, and
// the registration of the formatter's services.
#include <cstring>
#include <new>
#include <string>

#include "host/hksupervisor.h"
#include "host/hkparse.h"
#include "platform/format/value_format.h"
#include "platform/kernel/components.h"
#include "platform/supervisor/format.h"

int32_t hkFormatCharImpl(const char* element, int32_t elemLen, const void* format, char* out,
                         int32_t width) {
  if (out == nullptr || width < 1) return HK_ERR_BAD_ARGUMENT;
  // Blanks go in first, so every return below leaves a full field: short text is left-aligned, and
  // a null or empty element gives all blanks.
  std::memset(out, ' ', static_cast<size_t>(width));
  if (element == nullptr || elemLen <= 0) return HK_OK;
  uint32_t ref = format != nullptr ? *static_cast<const uint32_t*>(format) : HK_FMT_NONE;
  if (ref == HK_FMT_HEX) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Only whole pairs of digits are written. Bytes 41 42 43 in a width of 5 give "4142" and one
    // blank.
    for (int32_t i = 0; i < elemLen && 2 * i + 1 < width; ++i) {
      auto b = static_cast<uint8_t>(element[i]);
      out[2 * i] = kHex[b >> 4];
      out[2 * i + 1] = kHex[b & 15];
    }
    return HK_OK;
  }
  // The session's text is UTF-8: a cut inside a character goes back to
  // its first byte, and the field's last bytes stay blank.
  int32_t n = elemLen < width ? elemLen : width;
  // element[n] is the first byte left out; if it continues a character, the loop looks back up to
  // three bytes for the lead byte. "a" followed by C3 A9 in a width of 2 stops at C3, so n becomes
  // 1 and the field is "a" and a blank. If no lead byte is found, the text is cut at the width.
  if (n < elemLen) {
    int32_t cut = n;
    while (n - cut < 3 && cut > 0 && (static_cast<uint8_t>(element[cut]) & 0xC0) == 0x80) --cut;
    if (cut < n && static_cast<uint8_t>(element[cut]) >= 0xC0) n = cut;
  }
  std::memcpy(out, element, static_cast<size_t>(n));
  return HK_OK;
}

// Returns the length of the whole text without its NUL, even when the buffer got less, so a result
// of capacity or more means it was cut. A null buffer or a capacity of 0 just measures.
int32_t hkSnprintfImpl(char* out, int64_t capacity, const char* format, const HkArg* args,
                       int32_t nargs) {
  if (format == nullptr) return HK_ERR_BAD_ARGUMENT;
  try {
    std::string text;
    hkFormat(text, format, args, nargs);
    if (out != nullptr && capacity > 0) {
      // One byte is kept for the NUL: with a capacity of 4, "hello" is stored as "hel" and 5 is
      // returned.
      size_t n = text.size() < static_cast<uint64_t>(capacity) ? text.size()
                                                                : static_cast<size_t>(capacity - 1);
      std::memcpy(out, text.data(), n);
      out[n] = '\0';
    }
    return static_cast<int32_t>(text.size());
  } catch (const std::bad_alloc&) {
    if (out != nullptr && capacity > 0) out[0] = '\0';
    return HK_ERR_NO_MEMORY;
  }
}

void hkFormatInstall() {
  hkSlotSet<HkFormatNumFn>(HK_SUPERVISOR, HK_SLOT_FORMAT_NUM, &hkFormatNumImpl);
  hkSlotSet<HkFormatCharFn>(HK_SUPERVISOR, HK_SLOT_FORMAT_CHAR, &hkFormatCharImpl);
  hkSlotSet<HkSnprintfFn>(HK_SUPERVISOR, HK_SLOT_SNPRINTF, &hkSnprintfImpl);
  hkSlotSet<HkParseFormatFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_FORMAT, &hkFormatParseImpl);
}
