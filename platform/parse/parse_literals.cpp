/*
 * Turns the text of numeric constants into doubles: plain numbers, missing values, and dates and
 * times counted from 1 January 1960. The date, time and datetime functions trim the text and pass
 * a shared index i through dateAt and timeAt, each of which reads its part and leaves i behind it.
 * A constant is good only if i ends at the end of the text, so the public functions, not the
 * helpers, refuse trailing characters. Failure of any kind is an empty optional, and nothing is
 * kept between calls.
 */
#include "platform/parse/parse_literals.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads 1 to maxDigits digits at s[i].
bool digits(std::string_view s, size_t& i, int maxDigits, int& out, int& count) {
  out = 0;
  count = 0;
  while (i < s.size() && isDigit(s[i]) && count < maxDigits) {
    out = out * 10 + (s[i] - '0');
    ++i;
    ++count;
  }
  return count > 0;
}

// Days from 1 January 1970 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // The year is made to start in March, so that the leap day is its last day. For 1 January 1960:
  // y 1959, era 4, yoe 359, doy 306, doe 131427, which gives -3653.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Parses the date at the start of s; i is left after it.
std::optional<double> dateAt(std::string_view s, size_t& i) {
  int day = 0, n = 0;
  if (!digits(s, i, 2, day, n)) return std::nullopt;
  // Keeps the three reads of the month name inside the text.
  if (i + 3 > s.size()) return std::nullopt;
  char mon[4] = {upper(s[i]), upper(s[i + 1]), upper(s[i + 2]), 0};
  int month = -1;
  for (int k = 0; k < 12; ++k)
    if (std::strcmp(mon, kMonths[k]) == 0) month = k + 1;
  if (month < 0) return std::nullopt;
  i += 3;
  int year = 0;
  // Exactly two or four digits. A fifth digit is left unread and makes the caller refuse the text.
  if (!digits(s, i, 4, year, n) || (n != 2 && n != 4)) return std::nullopt;
  if (n == 2) year += year >= 26 ? 1900 : 2000;
  int limit = kMonthDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > limit) return std::nullopt;
  return static_cast<double>(daysFromCivil(year, month, day) - daysFromCivil(1960, 1, 1));
}

// Parses a time at the start of s; hours up to maxHours.
std::optional<double> timeAt(std::string_view s, size_t& i, int maxHours) {
  int h = 0, m = 0, n = 0;
  if (!digits(s, i, 2, h, n) || h > maxHours) return std::nullopt;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  // Hours may have one digit, minutes must have two: "9:05" is good, "9:5" is not.
  if (!digits(s, i, 2, m, n) || n != 2 || m > 59) return std::nullopt;
  double secs = h * 3600.0 + m * 60.0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    size_t start = i;
    int sec = 0;
    if (!digits(s, i, 2, sec, n) || n != 2 || sec > 59) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
    double frac = 0;
    // Reads whole seconds and fraction in one go, from start; sec served for the range check
    // alone. "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5.
    auto r = std::from_chars(s.data() + start, s.data() + i, frac);
    if (r.ec != std::errc()) return std::nullopt;
    secs += frac;
  }
  return secs;
}

}  // namespace

namespace {

// Whether a number the double range cannot hold is too small rather than
// too large: its value is below 1 in a wider type, or, beyond that one
// too, its exponent is negative.
bool underflows(std::string_view text) {
  // from_chars reports the same error for 1e400 and 1e-400, so the size has to be found another
  // way.
  long double w = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), w);
  if (r.ec == std::errc()) return std::fabs(w) < 1.0L;
  size_t e = text.find_first_of("eE");
  return e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
}

}  // namespace

std::optional<double> hkLitNumber(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, v);
  // Smaller than the least denormal: the nearest double is zero.
  if (r.ec == std::errc::result_out_of_range && r.ptr == end && underflows(text)) return 0.0;
  // from_chars also reads "inf" and "nan", which isfinite refuses; r.ptr refuses text with a tail,
  // such as "12x".
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> hkLitMissing(std::string_view text) {
  if (text.empty() || text[0] != '.' || text.size() > 2) return std::nullopt;
  uint64_t tag;
  if (text.size() == 1) {
    tag = 0xD1;
  } else if (text[1] == '_') {
    tag = 0xD2;
  } else {
    char c = upper(text[1]);
    if (c < 'A' || c > 'Z') return std::nullopt;
    // Tags fall as letters rise: ".A" is 0xBE, ".Z" is 0xA5. With the shift below, ".A" becomes
    // the bits 0xFFFFBE0000000000.
    tag = static_cast<uint64_t>(0xBE - (c - 'A'));
  }
  uint64_t bits = 0xFFFF000000000000ull | (tag << 40);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::optional<double> hkLitDate(std::string_view text) {
  std::string_view s = trim(text);
  size_t i = 0;
  auto d = dateAt(s, i);
  if (!d || i != s.size()) return std::nullopt;
  return d;
}

std::optional<double> hkLitTime(std::string_view text) {
  std::string_view s = trim(text);
  size_t i = 0;
  auto t = timeAt(s, i, 99);
  if (!t || i != s.size()) return std::nullopt;
  return t;
}

std::optional<double> hkLitDatetime(std::string_view text) {
  std::string_view s = trim(text);
  size_t i = 0;
  auto d = dateAt(s, i);
  if (!d || i >= s.size() || (s[i] != ':' && s[i] != ' ')) return std::nullopt;
  ++i;
  while (i < s.size() && s[i] == ' ') ++i;
  auto t = timeAt(s, i, 23);
  if (!t || i != s.size()) return std::nullopt;
  // Moments before 1960 come out negative: "31DEC1959:23:00" is -86400 + 82800 = -3600.
  return *d * 86400.0 + *t;
}
