/*
 * Looks up one switch in the invocation text and returns its setting. The text is fetched from the
 * host on each call, then scanned word by word against the name, with the host's character tables
 * where they exist and plain ASCII rules otherwise. A later match overwrites an earlier one, and a
 * nonzero result also changes a print setting.
 */
#include "nlp/support/zinvoptmatch.h"

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"

namespace {

constexpr int32_t kTextBytes = 1024;

// The decimal integer at the start of text: the characters it took and
// the value (0 without digits).
int32_t readValue(const char* text, int32_t length, int32_t* value) {
  int32_t i = 0;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  const int32_t digits = i;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    // Accumulation stops once v passes the 32-bit range, so a long run of digits cannot overflow
    // 64 bits: 99999999999 stops at 9999999999 and is then clamped to 2147483647.
    if (v < 2147483648LL) v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digits) {
    *value = 0;
    // A lone sign still counts as taken, so the result can be 1 with a value of 0.
    return digits;
  }
  if (negative) v = -v;
  *value = v > 2147483647LL ? 2147483647 : v < -2147483647LL ? -2147483647 : static_cast<int32_t>(v);
  return i;
}

}  // namespace

int32_t zinvoptmatch(const char* name) {
  // One byte more than the host may fill, for the NUL at its length.
  char text[kTextBytes + 1];
  int32_t length = kTextBytes;
  if (name == nullptr || zhostblock == nullptr) return 0;
  if (hkOptGet("INVOKE", 6, 0, 0, kTextBytes, text, &length, 0, nullptr) != 0 || length <= 0 ||
      length > kTextBytes) {
    return 0;
  }
  text[length] = '\0';
  const uint8_t* cls = zhostblock->charClass;
  const uint8_t* fold = zhostblock->caseFold;
  auto blank = [&](char c) { return cls != nullptr ? (cls[static_cast<uint8_t>(c)] & HK_CC_BLANK) != 0 : c == ' '; };
  auto alnum = [&](char c) {
    return cls != nullptr ? (cls[static_cast<uint8_t>(c)] & (HK_CC_UPPER | HK_CC_LOWER | HK_CC_DIGIT)) != 0
                          : (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  };
  auto up = [&](char c) {
    return fold != nullptr ? fold[static_cast<uint8_t>(c)] : static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  };
  const char* nm = name;
  if (*nm == '-') {
    ++nm;
    while (*nm == ' ') ++nm;
  }
  int32_t result = 0;
  int32_t i = 0;
  while (i < length) {
    while (i < length && blank(text[i])) ++i;
    // A switch word may begin with "-", as the name may.
    if (i < length && text[i] == '-') ++i;
    if (i >= length) break;
    int32_t j = i;
    int32_t k = 0;
    bool star = false;
    while (j < length && nm[k] != '\0' && nm[k] != ' ') {
      if (text[j] == '*') {
        star = true;
        ++j;
        break;
      }
      if (up(text[j]) != up(nm[k])) break;
      ++j;
      ++k;
    }
    // The name ends at its NUL or first blank, or early at a star: "nlp*" matches "nlpitermsg",
    // while "nlp*x" fails the boundary test below.
    const bool nameDone = star || nm[k] == '\0' || nm[k] == ' ';
    const bool boundary = j >= length || !(alnum(text[j]) || text[j] == '_');
    if (nameDone && boundary) {
      result = 1;
      if (j < length && text[j] == '=') {
        int32_t value = 0;
        // One for the "=" plus the characters of the number: "=3" moves j by 2. A value of 0 makes
        // the result the same as for an absent switch.
        j += 1 + readValue(text + j + 1, length - j - 1, &value);
        result = value;
      }
      i = j;
      continue;
    }
    while (i < length && !blank(text[i])) ++i;
  }
  if (result != 0) {
    // A switch that is present marks the print handle (setting 28).
    hkPrintMode(0, -1);
    hkPrintSet(0, 28, 1);
    hkPrintMode(0, 0);
  }
  return result;
}
