// The formats the host knows by name, with their width limits.
#include <cstring>
#include <iterator>

#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "platform/format/value_format.h"

namespace {

// A name must be upper case and at most 32 characters, because hkFormatLookup compares it exactly
// with an upper-cased copy of at most that length.
struct FormatDef {
  const char* name;
  HkFormatCode code;
  HkFormatLimits limits;
};

// Several names may share one code, as $ and $CHAR do. The lookup stops at the first name that
// matches.
constexpr FormatDef kFormats[] = {
    {"BEST", HK_FMT_BEST, {1, 32, 12}},
    {"E", HK_FMT_E, {7, 32, 12}},
    {"F", HK_FMT_FIXED, {1, 32, 12}},
    {"$", HK_FMT_CHAR, {1, 32767, 8}},
    {"$CHAR", HK_FMT_CHAR, {1, 32767, 8}},
    {"$HEX", HK_FMT_HEX, {1, 32767, 4}},
    {"DATE", HK_FMT_DATE, {5, 11, 7}},
    {"TIME", HK_FMT_TIME, {2, 20, 8}},
    {"DATETIME", HK_FMT_DATETIME, {7, 40, 16}},
};

}  // namespace

int32_t hkFormatLookup(const char* name, int32_t length, void* limits, int32_t* code) {
  if (name == nullptr || length <= 0) return HK_ERR_NOT_FOUND;
  while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\0')) --length;
  char upper[32];
  // A name of blanks alone has shrunk to length 0 by now. The upper bound keeps the loop below
  // inside the buffer.
  if (length == 0 || length > static_cast<int32_t>(sizeof upper)) return HK_ERR_NOT_FOUND;
  for (int32_t i = 0; i < length; ++i) {
    char c = name[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (const FormatDef& f : kFormats) {
    // Comparing lengths first keeps DATE from matching the start of DATETIME, and keeps memcmp
    // inside the table's name.
    if (static_cast<int32_t>(std::strlen(f.name)) == length &&
        std::memcmp(f.name, upper, static_cast<size_t>(length)) == 0) {
      if (limits != nullptr) std::memcpy(limits, &f.limits, sizeof f.limits);
      if (code != nullptr) *code = static_cast<int32_t>(f.code);
      return HK_OK;
    }
  }
  return HK_ERR_NOT_FOUND;
}

namespace {

// Date and time formats that a format text may name; their values render
// as numbers in this host.
constexpr const char* kDateFormats[] = {"DATE", "DATETIME", "TIME"};

bool knownName(const char* name, int32_t length) {
  if (hkFormatLookup(name, length, nullptr, nullptr) == HK_OK) return true;
  for (const char* d : kDateFormats) {
    if (static_cast<int32_t>(std::strlen(d)) != length) continue;
    bool same = true;
    for (int32_t i = 0; i < length && same; ++i) {
      char c = name[i];
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == d[i];
    }
    if (same) return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at *at as a number of at most 5 digits, or -1 when there are none.
bool digitsAt(const char* t, int32_t n, int32_t* at, int16_t* out) {
  *out = -1;
  int32_t v = 0, k = 0;
  while (*at < n && isDigit(t[*at])) {
    v = v * 10 + (t[*at] - '0');
    ++*at;
    // Testing after each digit keeps v from overflowing and makes the result fit int16_t: 32767
    // passes, 32768 fails, and so does 000012 with its six digits.
    if (++k > 5 || v > 32767) return false;
  }
  // Finding no digits is still a success and leaves -1, which is how DATE. parses without a width.
  if (k > 0) *out = static_cast<int16_t>(v);
  return true;
}

}  // namespace

int32_t hkFormatParseImpl(const HkFormatParseRequest* r, char* name32, int16_t* width, int16_t* decimals) {
  if (r == nullptr || name32 == nullptr || width == nullptr || decimals == nullptr) return HK_ERR_BAD_ARGUMENT;
  // The name is blank padded to 32 bytes, with no terminating NUL.
  std::memset(name32, ' ', 32);
  *width = -1;
  *decimals = -1;
  const char* t = r->text;
  const int32_t n = r->length;
  if (t == nullptr || n < 1 || (r->kind != HK_FMTPARSE_NUMBER && r->kind != HK_FMTPARSE_NAMED)) {
    return HK_ERR_BAD_ARGUMENT;
  }
  int32_t at = 0;
  if (r->kind == HK_FMTPARSE_NAMED) {
    while (at < n && !isDigit(t[at]) && t[at] != '.') ++at;
    // The name ends at the first digit or period, so DATE9. yields DATE. The bound of 32 must hold
    // before the copy into name32.
    if (at == 0 || at > 32 || !knownName(t, at)) return HK_ERR_NOT_FOUND;
    std::memcpy(name32, t, static_cast<size_t>(at));
    for (int32_t i = 0; i < at; ++i) {
      if (name32[i] >= 'a' && name32[i] <= 'z') name32[i] = static_cast<char>(name32[i] - 'a' + 'A');
    }
  } else if (!isDigit(t[0])) {
    return HK_ERR_BAD_ARGUMENT;
  }
  if (!digitsAt(t, n, &at, width)) return HK_ERR_BAD_ARGUMENT;
  // A named format may stop before the period: DATE9 gives width 9 and decimals -1. A bare number
  // may not: 8 is refused, while 8. gives width 8.
  if (at < n && t[at] == '.') {
    ++at;
    if (!digitsAt(t, n, &at, decimals)) return HK_ERR_BAD_ARGUMENT;
  } else if (r->kind == HK_FMTPARSE_NUMBER || at < n) {
    // A format text ends with its period, or with the decimals after it.
    return HK_ERR_BAD_ARGUMENT;
  }
  // Text left after the decimals, as in 8.2X, is refused, though width and decimals are already
  // set by then.
  return at == n ? HK_OK : HK_ERR_BAD_ARGUMENT;
}
