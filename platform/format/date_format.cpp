// DATEw., TIMEw.d and DATETIMEw.d: days and seconds counted from 1 January
// 1960, the origin of the parser's date and time literals. The text is
// chosen by the width; a value that cannot be shown in it gives stars.
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/format/value_format.h"

namespace {

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down; doe then
  // stays within 0 to 146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, which puts the leap day at the end of the year; January and
  // February therefore belong to the next civil year. For 1960-01-01, z is 715815, era 4, yoe 359,
  // doy 306 and mp 10, which gives day 1, month 1 and year 359 + 1600 + 1.
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

constexpr int64_t kDays1960 = -3653;  // 1960-01-01 counted from 1970-01-01

// Day 0 gives "01-JAN-1960" at width 11, "01JAN1960" at 9, "01JAN60" at 7 and "01JAN" at 5. A
// smaller width or a year outside 0 to 9999 gives an empty string, which the caller turns into
// stars.
std::string dateText(int64_t days, int32_t width) {
  int64_t y = 0;
  int m = 0, d = 0;
  civilFromDays(days + kDays1960, &y, &m, &d);
  if (y < 0 || y > 9999) return std::string();
  char buf[32];
  if (width >= 11) std::snprintf(buf, sizeof buf, "%02d-%s-%04lld", d, kMonths[m - 1], static_cast<long long>(y));
  else if (width >= 9) std::snprintf(buf, sizeof buf, "%02d%s%04lld", d, kMonths[m - 1], static_cast<long long>(y));
  else if (width >= 7) std::snprintf(buf, sizeof buf, "%02d%s%02lld", d, kMonths[m - 1], static_cast<long long>(y % 100));
  else if (width >= 5) std::snprintf(buf, sizeof buf, "%02d%s", d, kMonths[m - 1]);
  else return std::string();
  return buf;
}

// h:mm:ss with `decimals` places of the seconds (cut, not rounded), or
// fewer parts when the width is small; hours are not bounded by a day.
std::string clockText(double seconds, int32_t width, int32_t decimals, bool padHours) {
  bool negative = seconds < 0;
  double a = std::fabs(seconds);
  if (decimals < 0 || decimals == HK_FMT_ANY_DECIMALS) decimals = 0;
  if (decimals > 9) decimals = 9;
  double scale = std::pow(10.0, decimals);
  // The small addend makes up for binary rounding: 0.29 * 100 comes out just under 29 and would be
  // cut to 28.
  double units = std::floor(a * scale + 1e-9);
  // Up to this bound a double holds whole numbers exactly, so the split into whole seconds and
  // fraction loses nothing.
  if (units > 9e15) return std::string();
  int64_t whole = static_cast<int64_t>(std::floor(units / scale));
  int64_t frac = static_cast<int64_t>(units - static_cast<double>(whole) * scale);
  int64_t h = whole / 3600, mi = whole / 60 % 60, s = whole % 60;
  char buf[64];
  const char* sign = negative ? "-" : "";
  std::string t;
  int hw = padHours ? 2 : 1;
  std::snprintf(buf, sizeof buf, "%s%0*lld:%02lld:%02lld", sign, hw, static_cast<long long>(h), static_cast<long long>(mi),
                static_cast<long long>(s));
  t = buf;
  // The fraction is added whole or not at all. With padded hours and one decimal, 3661.5 gives
  // "01:01:01.5" at width 10, "01:01:01" at 8, "01:01" at 5 and "1" at 2.
  if (decimals > 0 && static_cast<int32_t>(t.size()) + 1 + decimals <= width) {
    std::snprintf(buf, sizeof buf, ".%0*lld", decimals, static_cast<long long>(frac));
    t += buf;
  }
  if (static_cast<int32_t>(t.size()) <= width) return t;
  std::snprintf(buf, sizeof buf, "%s%0*lld:%02lld", sign, hw, static_cast<long long>(h), static_cast<long long>(mi));
  t = buf;
  if (static_cast<int32_t>(t.size()) <= width) return t;
  std::snprintf(buf, sizeof buf, "%s%lld", sign, static_cast<long long>(h));
  t = buf;
  return static_cast<int32_t>(t.size()) <= width ? t : std::string();
}

}  // namespace

// The width must not be negative, as it sizes the string of stars. Text shorter than the width is
// returned without padding.
std::string hkFormatDateText(double value, int32_t width, int32_t decimals, uint32_t formatRef) {
  // The bound also keeps the conversions to int64_t below in range.
  if (!std::isfinite(value) || std::fabs(value) > 1e13) return std::string(static_cast<size_t>(width), '*');
  std::string t;
  if (formatRef == HK_FMT_DATE) {
    t = dateText(static_cast<int64_t>(std::floor(value)), width);
  } else if (formatRef == HK_FMT_TIME) {
    t = clockText(value, width, decimals, true);
  } else {
    // Rounding down keeps the time of day positive before 1960: -1 is day -1 with 86399 seconds
    // left, shown at width 16 as "31DEC59:23:59:59".
    double days = std::floor(value / 86400.0);
    double rest = value - days * 86400.0;
    // 18 is the smallest width that holds a four-digit year, the colon and hh:mm:ss (9 + 1 + 8).
    std::string date = dateText(static_cast<int64_t>(days), width >= 18 ? 9 : 7);
    if (date.empty()) return std::string(static_cast<size_t>(width), '*');
    int32_t left = width - static_cast<int32_t>(date.size()) - 1;
    // hh:mm needs 5 places after the colon; with fewer, the date stands alone, as at width 12.
    if (left < 5) {
      t = width >= static_cast<int32_t>(date.size()) ? date : std::string();
    } else {
      std::string clock = clockText(rest, left, decimals, true);
      t = clock.empty() ? date : date + ":" + clock;
    }
  }
  if (t.empty() || static_cast<int32_t>(t.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return t;
}
