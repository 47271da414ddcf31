// UTF-8 to UTF-16 and back, strictly: malformed input, an overlong form, a
// surrogate written in UTF-8 or an unpaired surrogate in UTF-16 is refused,
// and so is a destination too small for the whole text.
#include "platform/kernel/session_codec.h"

#include <cstring>

#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "platform/kernel/entry_tables.h"
#include "platform/kernel/instance.h"

namespace {

// A named array, because a string literal cannot itself be the template argument that hkEntryTable
// takes.
constexpr char kCodecName[] = "session transcoder";

void codecRelease(HkEntryObject*) {}  // lives as long as the process

// Capacity and position count bytes, not units. The copy goes through memcpy because the target
// may be unaligned, and the unit is written in the machine's byte order.
bool put16(char* out, int64_t capacity, int64_t* at, uint32_t unit) {
  if (*at + 2 > capacity) return false;
  const auto u = static_cast<char16_t>(unit);
  std::memcpy(out + *at, &u, 2);
  *at += 2;
  return true;
}

int32_t decode(HkEntryObject*, const char* source, int64_t bytes, char* target, int64_t capacity,
               int64_t* produced, int32_t) {
  // Stays 0 when the text is refused, even if earlier characters have already been written to the
  // target.
  if (produced != nullptr) *produced = 0;
  if (bytes < 0 || capacity < 0 || (source == nullptr && bytes > 0) || (target == nullptr && capacity > 0)) {
    return HK_ERR_BAD_ARGUMENT;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  int64_t at = 0;
  for (int64_t i = 0; i < bytes;) {
    uint32_t c = s[i];
    // The number of continuation bytes that the lead byte announces; a stray continuation byte or
    // a lead byte from 0xF8 up gives -1.
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // The last continuation byte is at i + n and must lie inside the source, so a sequence cut off
    // at the end is refused before it is read.
    if (n < 0 || i + n >= bytes) return HK_ERR_BAD_TEXT;
    // Removes the length marker and leaves 5, 4 or 3 payload bits for n of 1, 2 or 3. For E2 82 AC
    // this leaves 2, and the loop makes 0x82 and then 0x20AC.
    if (n > 0) c &= 0x3F >> n;
    for (int k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return HK_ERR_BAD_TEXT;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    // The smallest value that needs each length: C0 80 decodes to 0, which is below 0x80, and so
    // is refused as overlong.
    static constexpr uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return HK_ERR_BAD_TEXT;
    // Values from 0x10000 up become a pair, high half first: 0x1F600 less 0x10000 is 0xF600,
    // giving D83D and DE00.
    bool ok = c < 0x10000 ? put16(target, capacity, &at, c)
                          : put16(target, capacity, &at, 0xD800 + ((c - 0x10000) >> 10)) &&
                                put16(target, capacity, &at, 0xDC00 + ((c - 0x10000) & 0x3FF));
    if (!ok) {
      if (produced != nullptr) *produced = at;
      return HK_ERR_TOO_SMALL;
    }
    i += n + 1;
  }
  if (produced != nullptr) *produced = at;
  return HK_OK;
}

int32_t encode(HkEntryObject*, const char* source, int64_t bytes, char* target, int64_t capacity,
               int64_t* produced, int32_t) {
  if (produced != nullptr) *produced = 0;
  if (bytes < 0 || bytes % 2 != 0 || capacity < 0 || (source == nullptr && bytes > 0) ||
      (target == nullptr && capacity > 0)) {
    return HK_ERR_BAD_ARGUMENT;
  }
  const int64_t units = bytes / 2;
  // Copies each unit out, since the source is a byte pointer with no promise of alignment.
  auto unitAt = [source](int64_t k) {
    char16_t u;
    std::memcpy(&u, source + 2 * k, 2);
    return static_cast<uint32_t>(u);
  };
  int64_t at = 0;
  for (int64_t k = 0; k < units; ++k) {
    uint32_t c = unitAt(k);
    // A low surrogate reached here has no high one before it, because a valid pair is consumed
    // whole below.
    if (c >= 0xDC00 && c <= 0xDFFF) return HK_ERR_BAD_TEXT;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (k + 1 >= units) return HK_ERR_BAD_TEXT;
      uint32_t d = unitAt(k + 1);
      if (d < 0xDC00 || d > 0xDFFF) return HK_ERR_BAD_TEXT;
      // The reverse of the split in decode: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
      // 0x1F600. The extra step of k then passes over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
      ++k;
    }
    unsigned char b[4];
    int n;
    if (c < 0x80) {
      b[0] = static_cast<unsigned char>(c);
      n = 1;
    } else if (c < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      // Six payload bits go into each following byte and the rest into the lead byte: 0x20AC
      // becomes E2 82 AC.
      b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 4;
    }
    // The character is built in b first, so one that does not fit leaves no partial bytes, and the
    // reported count ends at a whole character.
    if (at + n > capacity) {
      if (produced != nullptr) *produced = at;
      return HK_ERR_TOO_SMALL;
    }
    std::memcpy(target + at, b, static_cast<size_t>(n));
    at += n;
  }
  if (produced != nullptr) *produced = at;
  return HK_OK;
}

// Each function given as Fn has its own static table, so decoder and encoder share the release
// entry but not the convert entry.
template <HkTranscodeFn* Fn>
const HkFn* codecEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kCodecName, 8>();
    hkEntrySet<HkObjReleaseFn>(a.data(), HK_OBJ_ENTRY_RELEASE, &codecRelease);
    hkEntrySet<HkTranscodeFn>(a.data(), HK_TRANSCODER_CONVERT, Fn);
    return a;
  }();
  return t.data();
}

}  // namespace

const HkSessionRecord* hkSessionRecord() {
  static HkEntryObject decoder{codecEntries<&decode>()};
  static HkEntryObject encoder{codecEntries<&encode>()};
  // The record points at the two static objects above, so they must be static as well; each call
  // returns the same record.
  static const HkSessionRecord r{HK_ENC_UTF8, 0, &decoder, &encoder};
  return &r;
}
