/*
 * Reduces a text to a short code and compares two texts by it. zsoundex skips leading blanks,
 * keeps the first other character and appends each later letter's digit unless it repeats the one
 * before. zsoundslike encodes both texts into local buffers and compares code lengths and bytes,
 * so two blank texts match.
 */
#include "support/text/zsoundex.h"

#include <cstring>

namespace {

// One digit per letter A to Z; anything else codes like A.
constexpr char kCodes[] = "01230120022455012623010202";

char codeOf(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? kCodes[c - 'A'] : '0';
}

}  // namespace

void zsoundex(int32_t srcLen, int32_t* capacity, const char* src, char* out) {
  if (capacity == nullptr || *capacity <= 0) return;
  int32_t cap = *capacity;
  int32_t i = 0;
  while (i < srcLen && src[i] == ' ') ++i;
  if (i >= srcLen) {
    out[0] = 0;
    *capacity = 0;
    return;
  }
  auto first = static_cast<unsigned char>(src[i++]);
  if (first >= 'a' && first <= 'z') first = static_cast<unsigned char>(first - 'a' + 'A');
  out[0] = static_cast<char>(first);
  int32_t n = 1;
  // Starting from the first character's own digit absorbs a following letter of its group: Pfister
  // gives P236, without a digit for the f.
  char previous = codeOf(first);
  for (; i < srcLen && n < cap; ++i) {
    char code = codeOf(static_cast<unsigned char>(src[i]));
    if (code == '0') {
      previous = 'x';  // a vowel-like character: the next digit is written again
      continue;
    }
    if (code == previous) continue;
    out[n++] = code;
    previous = code;
  }
  *capacity = n;
}

bool zsoundslike(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  char ca[30], cb[30];
  int32_t na = 30, nb = 30;
  zsoundex(aLen, &na, a, ca);
  zsoundex(bLen, &nb, b, cb);
  return na == nb && std::memcmp(ca, cb, static_cast<size_t>(na)) == 0;
}
