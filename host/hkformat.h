// The host's value formatter: numbers and character values rendered into
// fixed-width fields, the format registry behind hkNameLookup kind 'F', and
// formatting into a caller's buffer.
//
// The format argument of hkFormatApplyNum (host/hksupervisor.h) and of
// hkFormatApplyChar points to a u32 format reference, an HkFormatCode; a
// null pointer or a reference of 0 means no format. Without a format a
// number is rendered BESTw (decimals 99) or with d decimals; a number that
// does not fit its field falls back to the most precise text that does,
// in E notation where needed. Missing values render as ".", ".A" to ".Z"
// and "._".
#pragma once

#include <cstdint>

#include "host/hkarg.h"
#include "host/hkcall.h"
#include "host/hksupervisor.h"

// Format references: what a format name resolves to in the registry.
enum HkFormatCode : uint32_t {
  HK_FMT_NONE = 0,
  HK_FMT_BEST = 1,   // BESTw.: the most precision that fits
  HK_FMT_FIXED = 2,  // Fw.d and w.d: d decimals
  HK_FMT_E = 3,      // Ew.: scientific notation, exponent E+dd
  HK_FMT_CHAR = 4,   // $w. and $CHARw.: the text as it is
  HK_FMT_HEX = 5,    // $HEXw.: two hexadecimal digits per byte
  HK_FMT_DATE = 6,      // DATEw.: days from 1 January 1960 as 17OCT1991
  HK_FMT_TIME = 7,      // TIMEw.d: seconds as h:mm:ss
  HK_FMT_DATETIME = 8,  // DATETIMEw.d: seconds from 1 January 1960 as 17OCT1991:14:45:32
};

// Decimals that leave the choice of a number's rendering to the formatter.
constexpr int32_t HK_FMT_ANY_DECIMALS = 99;

// The limits cell a format lookup fills: least, largest and default width.
struct HkFormatLimits {
  int16_t least;
  int16_t largest;
  int16_t deflt;
};
static_assert(sizeof(HkFormatLimits) == 6);

constexpr int HK_SLOT_FORMAT_CHAR = 700;  // component 39
constexpr int HK_SLOT_SNPRINTF = 701;     // component 39

using HkFormatCharFn = int32_t(const char* element, int32_t elemLen, const void* format, char* out,
                               int32_t width);
using HkSnprintfFn = int32_t(char* out, int64_t capacity, const char* format, const HkArg* args,
                             int32_t nargs);

// Renders a character element (elemLen bytes) into exactly `width` bytes at
// out: the text left-aligned and blank-padded or cut, or its hexadecimal
// digits under $HEX. 0, or a negative status for a width below 1.
inline int32_t hkFormatApplyChar(const char* element, int32_t elemLen, const void* format,
                                 char* out, int32_t width) {
  return hkCall<HkFormatCharFn>(HK_SUPERVISOR, HK_SLOT_FORMAT_CHAR, element, elemLen, format, out,
                                width);
}

// Formats with the host's printf dialect into out (at most capacity - 1
// bytes and a closing NUL); returns the length of the whole text, which is
// larger than what was stored when the buffer was too small.
template <typename... A>
inline int32_t hkSnprintf(char* out, int64_t capacity, const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkSnprintfFn>(HK_SUPERVISOR, HK_SLOT_SNPRINTF, out, capacity, format,
                              static_cast<const HkArg*>(pack.v), pack.count);
}
