/*
 * Turns integers into digits in buffers the caller owns. zitoa and zu64towtext peel digits off by
 * remainder and division, lowest first, into a local array and copy them out reversed; zu32towtext
 * widens and delegates to the 64-bit form. zdigits knows its width beforehand and fills it from
 * the right.
 */
#include "support/text/znumtext.h"

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

}  // namespace

int32_t zitoa(int32_t value, char* out) {
  // Work on the magnitude as unsigned so that INT32_MIN is written correctly.
  uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Ten digits hold the largest 32-bit magnitude, 4294967295.
  char digits[10];
  int32_t k = 0;
  do {
    digits[k++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  int32_t n = 0;
  if (value < 0) out[n++] = '-';
  while (k > 0) out[n++] = digits[--k];
  return n;
}

uint32_t zu64towtext(uint64_t value, int32_t radix, int32_t upper, char16_t* out,
                     int64_t capacity, int64_t* length) {
  if (radix < 2) radix = 10;
  if (radix > 16) radix = 16;
  const char* table = upper != 0 ? kUpperDigits : kLowerDigits;
  // Radix 2 needs the most room: 64 digits for a full 64-bit value.
  char16_t digits[64];
  int64_t k = 0;
  do {
    digits[k++] = static_cast<char16_t>(table[value % static_cast<uint64_t>(radix)]);
    value /= static_cast<uint64_t>(radix);
  } while (value != 0);
  // Stored before the fit test, so a call with a null out still learns the size.
  if (length != nullptr) *length = k;
  if (k > capacity || out == nullptr) return ZTEXT_BUFFER_TOO_SMALL;
  for (int64_t i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  return 0;
}

uint32_t zu32towtext(uint32_t value, int32_t radix, int32_t upper, char16_t* out,
                     int64_t capacity, int64_t* length) {
  return zu64towtext(value, radix, upper, out, capacity, length);
}

char* zdigits(int64_t value, int32_t w, char* out) {
  uint64_t mag = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  for (int32_t i = w - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  }
  return out;
}
