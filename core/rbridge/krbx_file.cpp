// The exchange files: free names in WORK, the escaping of R string
// literals and the R name rule.
#include <cstring>

#include "core/rbridge/rbridge.h"
#include "host/hostblock.h"
#include "host/hksupervisor.h"

namespace {

// Supplies three independent helpers for talking to R. One asks the host's file interface for
// temporary names until it finds one with no file behind it, one rewrites text so that it can
// stand inside a quoted R literal, and one decides whether a byte string is a usable R name. They
// share no state; only the name rule consults the host's character class table.
constexpr int32_t kIssued = 1000;
constexpr int kNameTries = 1000;

// The host's class table decides when there is one, so letters outside ASCII can count; without it
// only A-Z and a-z do.
bool isLetter(uint8_t c) {
  const uint8_t* cls = zhostblock != nullptr ? zhostblock->charClass : nullptr;
  if (cls != nullptr) return (cls[c] & (HK_CC_UPPER | HK_CC_LOWER)) != 0;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(uint8_t c) {
  const uint8_t* cls = zhostblock != nullptr ? zhostblock->charClass : nullptr;
  if (cls != nullptr) return (cls[c] & HK_CC_DIGIT) != 0;
  return c >= '0' && c <= '9';
}

constexpr const char* kReserved[] = {"NULL",     "NA",       "TRUE",          "FALSE",       "Inf",
                                     "NaN",      "NA_integer_", "NA_real_",   "NA_character_", "NA_complex_",
                                     "function", "while",    "repeat",        "for",         "if",
                                     "in",       "else",     "next",          "break",       "..."};

}  // namespace

// On 0 the caller owns *name and gives it back through the same interface. A failed request, or
// kNameTries names that all exist, returns 1; an existence check that fails returns kIssued.
int32_t qorkrbxtempname(HkExtension* ioe, char16_t** name, int64_t* length, const RSession* rs) {
  static const HkIoeNameSpec kSpec{u"QOR", 3, u"krbx", 4, 1, 0};
  *name = nullptr;
  *length = 0;
  auto* temp = hkIfaceWord<IoeTempNameFn>(ioe, IOE_TEMP_NAME);
  auto* exists = hkIfaceWord<IoeExistsFn>(ioe, IOE_EXISTS);
  auto* freeName = hkIfaceWord<IoeFreeNameFn>(ioe, IOE_FREE_NAME);
  for (int k = 0; k < kNameTries; ++k) {
    char16_t* n = nullptr;
    int64_t units = 0;
    if (temp(ioe, rs->workDir, static_cast<int64_t>(rs->workDirLength), &kSpec, &n, &units, 0) != 0 || n == nullptr) {
      return 1;
    }
    int32_t st = exists(ioe, n, units, 0);
    if (st == IOE_NO_FILE) {
      *name = n;
      *length = units;
      return 0;
    }
    // The name is taken or could not be checked, so it is given back before the next try or the
    // return.
    freeName(ioe, n);
    if (st != 0) return kIssued;
  }
  return 1;
}

// Counts the extra units first, then fills a block of exactly that size. Text that needs no escape
// is returned as the caller's own pointer, so *out may alias the input and must not be freed
// separately.
bool qorkrbxescape(HkHeap* heap, const char16_t* text, int64_t length, const char16_t** out, int64_t* outLength) {
  int64_t extra = 0;
  for (int64_t i = 0; i < length; ++i) {
    char16_t c = text[i];
    if (c == u'\\' || c == u'"' || c == u'\n' || c == u'\r' || c == u'\t') {
      extra += 1;
    } else if (c < 0x20 || c == 0x7F) {
      extra += 3;  // \xHH
    }
  }
  if (extra == 0) {
    *out = text;
    *outLength = length;
    return true;
  }
  // For a, quote, b, newline: length 4 and extra 2 give 6 units, plus one spare unit, 14 bytes.
  auto* copy = static_cast<char16_t*>(hkHeapAlloc(heap, static_cast<uint64_t>(length + extra) * 2 + 2));
  if (copy == nullptr) return false;
  int64_t k = 0;
  static const char16_t kHex[] = u"0123456789abcdef";
  for (int64_t i = 0; i < length; ++i) {
    char16_t c = text[i];
    if (c == u'\\' || c == u'"') {
      copy[k++] = u'\\';
      copy[k++] = c;
    } else if (c == u'\n') {
      copy[k++] = u'\\';
      copy[k++] = u'n';
    } else if (c == u'\r') {
      copy[k++] = u'\\';
      copy[k++] = u'r';
    } else if (c == u'\t') {
      copy[k++] = u'\\';
      copy[k++] = u't';
    } else if (c < 0x20 || c == 0x7F) {
      copy[k++] = u'\\';
      copy[k++] = u'x';
      copy[k++] = kHex[(c >> 4) & 0xF];
      copy[k++] = kHex[c & 0xF];
    } else {
      copy[k++] = c;
    }
  }
  *out = copy;
  *outLength = k;
  return true;
}

bool qorrnamevalid(const char* name, int64_t length) {
  if (name == nullptr || length < 1 || length > 256) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(name);
  if (length == 1 && s[0] == '.') return true;
  if (length == 2 && s[0] == '.' && s[1] == '.') return true;
  int64_t from = 1;
  if (s[0] == '.') {
    // s[1] exists here, since a lone dot has already returned. A dot and a digit would read as a
    // number, so .5a is refused.
    if (isDigit(s[1])) return false;
    if (s[1] == '.') {
      // Two dots followed only by digits, as ..1, are refused, while ..a passes. Three dots get
      // through here and are caught by kReserved.
      bool digits = true;
      for (int64_t i = 2; i < length && digits; ++i) digits = isDigit(s[i]);
      if (digits) return false;
    }
  } else if (!isLetter(s[0])) {
    return false;
  }
  for (int64_t i = from; i < length; ++i) {
    uint8_t c = s[i];
    if (!isLetter(c) && !isDigit(c) && c != '.' && c != '_') return false;
  }
  for (const char* r : kReserved) {
    if (static_cast<int64_t>(std::strlen(r)) == length && std::memcmp(r, name, static_cast<size_t>(length)) == 0) {
      return false;
    }
  }
  return true;
}
