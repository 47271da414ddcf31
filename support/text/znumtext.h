// Small integer-to-text conversions for names, paths and messages.
#pragma once

#include <cstdint>

#include "host/hkinstance.h"

// The host's code for an output buffer that is too small.
constexpr uint32_t ZTEXT_BUFFER_TOO_SMALL = 0x803FC0C9u;

// Writes the decimal digits of value (with a leading '-' when negative) to
// out and returns the number of characters; no terminator is written.
int32_t zitoa(int32_t value, char* out);

// Writes value in the radix (below 2 means 10, above 16 means 16) as 16-bit
// digits, upper-case letters when upper is nonzero, no terminator. The digit
// count goes to *length (when not null) whether or not it fits; when it
// exceeds capacity nothing is written and ZTEXT_BUFFER_TOO_SMALL returned,
// else 0.
uint32_t zu32towtext(uint32_t value, int32_t radix, int32_t upper, char16_t* out,
                     int64_t capacity, int64_t* length);
uint32_t zu64towtext(uint64_t value, int32_t radix, int32_t upper, char16_t* out,
                     int64_t capacity, int64_t* length);

// Writes value as exactly w decimal digits with leading zeros into
// out[0..w-1], dropping the digits beyond w; w <= 0 writes nothing. A
// negative value is written by its magnitude. Returns out.
char* zdigits(int64_t value, int32_t w, char* out);

// ---- Formatted UTF-16 output ------------------------------------------------

// A formatting context: the instance whose formatted-output operation runs.
struct ZwsContext {
  HkInstance* instance;
};

// Formats the values (typed arguments, never C varargs) by the host format
// into out, at most capacity characters, through the formatted-output
// operation of the context's instance, or of the module's host instance
// when ctx is null. Returns the number of characters written, as the host
// returns it; a negative status when there is no instance to ask.
template <typename... A>
int32_t zwsformat(const ZwsContext* ctx, const char16_t* format, int64_t formatLength, char16_t* out,
                  int64_t capacity, const A&... values) {
  HkInstance* inst = ctx != nullptr ? ctx->instance : zhostinstance;
  if (inst == nullptr) return -1;
  return hkInstWsFormat(inst, ctx, format, formatLength, out, capacity, values...);
}
