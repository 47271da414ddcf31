// Print services of the matrix printer: filling and skipping lines, the
// number fields it places into the print line, the format code for a
// column's largest magnitude, and the print record that keeps its title.
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "host/hostblock.h"

enum HkPrintSlot : int {
  // Component 39 (supervisor).
  HK_SLOT_SUP63 = 63,
  HK_SLOT_SUP184 = 184,
  HK_SLOT_SUP186 = 186,
  HK_SLOT_PRINT_FILL = 616,  // our own numbering
  HK_SLOT_PRINT_SKIP = 617,
  // Component 40 (parse engine).
  HK_SLOT_PARSE_CALL299 = 299,
};

// The print record of a print handle (hkPrintObject), cleared at the start
// of every step.
struct HkPrintRecord {
  void* titleCache;  // the matrix printer's split title, from the step pool, or null
  uint64_t spare[63];
};
static_assert(sizeof(HkPrintRecord) == 512);

// Fills `width` columns of the current line from `column` (from 1; 0 or
// below appends) with the `length` characters of `text`, repeated.
using HkPrintFillFn = int32_t(int32_t handle, const char* text, int32_t length, int32_t width, int32_t column);
inline int32_t hkPrintFill(int32_t handle, const char* text, int32_t length, int32_t width, int32_t column) {
  return hkCall<HkPrintFillFn>(HK_SUPERVISOR, HK_SLOT_PRINT_FILL, handle, text, length, width, column);
}

// Ends a pending line, then writes `lines` empty lines; a page that fills
// up on the way ends the skip.
using HkPrintSkipFn = int32_t(int32_t lines);
inline int32_t hkPrintSkip(int32_t lines) {
  return hkCall<HkPrintSkipFn>(HK_SUPERVISOR, HK_SLOT_PRINT_SKIP, lines);
}

// A number in a field of exactly `width` characters at out, right-justified,
// by a format code:
//   0 to 32   that many decimals (w.d), the best text when they do not fit;
//   -1 to -32 E notation with that many decimals; -99 E notation as wide
//             as the field allows;
//   99        the most precision that fits (BESTw);
//   98        w.d with as many decimals as the value itself leaves room for;
// missing values as ".", ".A" to ".Z" and "._". `format` is the session's
// numeric-format record; null takes the defaults.
using HkSup184Fn = int32_t(int32_t width, int32_t code, double value, char* out, const void* format);
inline int32_t hkSupCall184(int32_t width, int32_t code, double value, char* out, const void* format) {
  return hkCall<HkSup184Fn>(HK_SUPERVISOR, HK_SLOT_SUP184, width, code, value, out, format);
}

// A value in w.d (decimals 0 to 32) in exactly `width` characters at out.
using HkSupWdFn = int32_t(int32_t width, int32_t decimals, double value, char* out);
inline int32_t hkSupCall63(int32_t width, int32_t decimals, double value, char* out) {
  return hkCall<HkSupWdFn>(HK_SUPERVISOR, HK_SLOT_SUP63, width, decimals, value, out);
}

// A missing value (any value whose exponent bits are all set) as the host
// shows it, right-justified in `width` characters at out.
inline int32_t hkSupCall186(int32_t width, int32_t decimals, double value, char* out) {
  return hkCall<HkSupWdFn>(HK_SUPERVISOR, HK_SLOT_SUP186, width, decimals, value, out);
}

// The format code (hkSupCall184) that shows numbers up to `largest` in
// magnitude in fields of `width` characters: the decimals that fill the
// field beside a sign and the integer digits, or -99 (E notation) when the
// integer digits alone do not fit.
using HkParseCall299Fn = int32_t(double largest, int32_t width);
inline int32_t hkParseCall299(double largest, int32_t width) {
  return hkCall<HkParseCall299Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL299, largest, width);
}
