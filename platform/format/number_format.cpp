// Numbers into fixed-width fields.
//
// A value is rounded to p significant digits for p from 15 down to 1, and
// both its plain form (123.456, 0.00123) and its E form (1.23456E-7) are
// tried. The form that fits at the higher precision wins, the plain one on
// a tie or when it keeps four digits; trailing zeros of a fraction go.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/hksupervisor.h"
#include "platform/format/value_format.h"

namespace {

constexpr int kMaxDigits = 15;
constexpr int32_t kMaxWidth = 32767;

struct Rounded {
  char digits[kMaxDigits + 1];  // significant digits, trailing zeros dropped
  int count;                    // at least 1
  int exponent;                 // decimal exponent of the first digit
};

// |v| rounded to p significant digits.
Rounded roundTo(double v, int p) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*e", p - 1, std::fabs(v));
  Rounded r{};
  const char* s = buf;
  for (; *s != 'e' && *s != '\0'; ++s) {
    if (*s >= '0' && *s <= '9' && r.count < kMaxDigits) r.digits[r.count++] = *s;
  }
  r.exponent = *s == 'e' ? std::atoi(s + 1) : 0;
  while (r.count > 1 && r.digits[r.count - 1] == '0') --r.count;
  r.digits[r.count] = '\0';
  return r;
}

// The plain form, or an empty text when p digits do not cover the integer
// part of the unrounded value (whose first digit has exponent `exponent`).
std::string plainForm(const Rounded& r, int p, int exponent, bool negative, bool leadingZero) {
  std::string t = negative ? "-" : "";
  if (r.exponent >= 0) {
    if (p < exponent + 1) return std::string();
    for (int i = 0; i <= r.exponent; ++i) t += i < r.count ? r.digits[i] : '0';
    if (r.count > r.exponent + 1) {
      t += '.';
      t.append(r.digits + r.exponent + 1);
    }
    return t;
  }
  if (leadingZero) t += '0';
  t += '.';
  t.append(static_cast<size_t>(-r.exponent - 1), '0');
  t.append(r.digits);
  return t;
}

std::string eForm(const Rounded& r, bool negative) {
  std::string t = negative ? "-" : "";
  t += r.digits[0];
  if (r.count > 1) {
    t += '.';
    t.append(r.digits + 1);
  }
  t += 'E';
  t += std::to_string(r.exponent);
  return t;
}

std::string missingText(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if ((bits >> 48) != 0xFFFF) return ".";
  uint8_t tag = static_cast<uint8_t>(bits >> 40);
  if (tag == 0xD2) return "._";
  char letter = static_cast<char>(static_cast<uint8_t>(~tag));
  if (letter >= 'A' && letter <= 'Z') return std::string(".") + letter;
  return ".";
}

bool isMissing(double v) { return !std::isfinite(v); }

std::string stars(int32_t width) { return std::string(static_cast<size_t>(width), '*'); }

// Ew.: scientific notation with a signed exponent of at least two digits.
std::string scientific(double value, int32_t width, int32_t decimals) {
  int d = decimals > 0 && decimals != HK_FMT_ANY_DECIMALS ? decimals : width - 7;
  if (d < 0) d = 0;
  if (d > 30) d = 30;
  for (; d >= 0; --d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", d, value);
    if (static_cast<int32_t>(std::strlen(buf)) <= width) return buf;
  }
  return stars(width);
}

// w.d: d decimals, or the best text when that does not fit.
std::string fixed(double value, int32_t width, int32_t decimals) {
  if (decimals < 0 || decimals > 30 || std::fabs(value) >= 1e18) return hkFormatBest(value, width);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string t = buf;
  if (t[0] == '-' && t.find_first_not_of("-0.") == std::string::npos) t.erase(0, 1);
  if (static_cast<int32_t>(t.size()) <= width) return t;
  return hkFormatBest(value, width);
}

}  // namespace

std::string hkFormatBest(double value, int32_t width) {
  if (width < 1) return std::string();
  if (isMissing(value)) {
    std::string m = missingText(value);
    return static_cast<int32_t>(m.size()) <= width ? m : ".";
  }
  if (value == 0.0) return "0";
  bool negative = value < 0;
  // The highest precision at which a form fits: 15 when the value's own
  // digits fit whole. The length of each form at p digits gives the first
  // p to try; rounding may lengthen the text, so smaller p follow. The
  // leading zero of a fraction goes only when no plain form with it fits.
  const Rounded full = roundTo(value, kMaxDigits);
  const int sign = negative ? 1 : 0;
  auto firstTry = [&](int form) {
    int x = full.exponent;
    if (form == 2) {
      int e = static_cast<int>(std::to_string(x).size());
      int p = width - sign - 2 - e;
      return p >= 2 ? p : (width >= sign + 2 + e ? 1 : 0);
    }
    if (x >= 0) {
      if (width < sign + x + 1) return 0;
      int rest = width - sign - x - 2;
      return x + 1 + (rest > 0 ? rest : 0);
    }
    return width - sign - (form == 0 ? 1 : 0) + x;
  };
  auto fit = [&](int form, std::string* text) {
    int start = firstTry(form);
    if (start > full.count) start = full.count;
    for (int p = start; p >= 1; --p) {
      const bool whole = p == full.count;
      Rounded r = whole ? full : roundTo(value, p);
      std::string t = form == 2 ? eForm(r, negative)
                                : plainForm(r, whole ? kMaxDigits : p, full.exponent, negative,
                                            form == 0);
      if (!t.empty() && static_cast<int32_t>(t.size()) <= width) {
        *text = t;
        return whole ? kMaxDigits : p;
      }
    }
    return 0;
  };
  std::string plain;
  std::string sci;
  int plainP = fit(0, &plain);
  if (plainP == 0 && std::fabs(value) < 1) plainP = fit(1, &plain);
  int sciP = fit(2, &sci);
  // Plain digits read more easily: they win a tie, and whenever they show
  // four significant digits or more.
  if (plainP > 0 && (plainP >= sciP || plainP >= 4)) return plain;
  if (sciP > 0) return sci;
  // A fraction too small for its field shows as its nearest whole number;
  // only a value too large for it shows as stars.
  if (std::fabs(value) < 1) {
    std::string whole = std::fabs(value) < 0.5 ? "0" : negative ? "-1" : "1";
    if (static_cast<int32_t>(whole.size()) <= width) return whole;
  }
  return stars(width);
}

std::string hkFormatNumText(double value, int32_t width, int32_t decimals, uint32_t formatRef) {
  if (isMissing(value)) return hkFormatBest(value, width);
  switch (formatRef) {
    case HK_FMT_BEST: return hkFormatBest(value, width);
    case HK_FMT_E: return scientific(value, width, decimals);
    case HK_FMT_DATE:
    case HK_FMT_TIME:
    case HK_FMT_DATETIME: return hkFormatDateText(value, width, decimals, formatRef);
    default: break;
  }
  if (decimals == HK_FMT_ANY_DECIMALS) return hkFormatBest(value, width);
  return fixed(value, width, decimals);
}

int32_t hkFormatNumImpl(double value, int32_t width, int32_t decimals, const void* format,
                        char* out) {
  if (out == nullptr || width < 1 || width > kMaxWidth) return HK_ERR_BAD_ARGUMENT;
  uint32_t ref = format != nullptr ? *static_cast<const uint32_t*>(format) : HK_FMT_NONE;
  std::string t;
  try {
    t = hkFormatNumText(value, width, decimals, ref);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
  size_t n = t.size() <= static_cast<size_t>(width) ? t.size() : static_cast<size_t>(width);
  std::memset(out, ' ', static_cast<size_t>(width) - n);
  std::memcpy(out + width - static_cast<int32_t>(n), t.data(), n);
  return HK_OK;
}
