// Date and time functions of the host library. A date is a count of days
// from 1 January 1960 (day 0), a time a count of seconds from midnight, a
// datetime a count of seconds from midnight of 1 January 1960; all on the
// proleptic Gregorian calendar.
#include <cmath>
#include <cstdint>
#include <ctime>

#include "platform/functions/library.h"

namespace {

// Days from 1 January 1970 of a civil date, and back (exact for every date
// of the proleptic Gregorian calendar).
constexpr int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Integer division truncates towards zero; the -399 turns it into a floor for negative years. An
  // era is 400 years, or 146097 days.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Months from March on follow a pattern of 153 days in five months: April, one month in, gives
  // (153 + 2) / 5 = 31 days before it.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1 January 1970 counted from 1 March of year 0. That date gives era
  // 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year, month, day;
};

// Undoes daysFromCivil step by step, so the offset, the era length and the March-based months must
// stay the same in both.
Civil civilFromDays(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections take out the leap days passed so far, so that the last day of a leap year does
  // not spill into the next year.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp + (mp < 10 ? 3 : -9);
  // January and February go back to the following calendar year, which undoes the shift to March.
  return Civil{y + (m <= 2), m, d};
}

// Ten years of 365 days plus the leap days of 1960, 1964 and 1968. It is added to results of
// daysFromCivil and subtracted before civilFromDays.
constexpr int64_t kEpochShift = 3653;  // days from 1960-01-01 to 1970-01-01
constexpr double kDaySeconds = 86400;
// Dates the functions accept: 15 October 1582 to 31 December 20000.
constexpr double kFirstDay = static_cast<double>(daysFromCivil(1582, 10, 15) + kEpochShift);
constexpr double kLastDay = static_cast<double>(daysFromCivil(20000, 12, 31) + kEpochShift);

// The month must be 1 to 12, since it indexes the table; fnMdy checks it first.
int64_t daysInMonth(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// A missing argument is no error: it becomes the result, and the caller returns 0 at once without
// computing.
bool missingIn(const HkLibArgs& a, const HkLibResult& r) {
  double m;
  if (!hkLibFirstMissing(a, &m)) return false;
  r.setNum(m);
  return true;
}

// Stores a missing result along with the refusal. argNo counts from 1, while a.num counts from 0.
int32_t refuse(const HkLibResult& r, int32_t argNo) {
  r.setNum(hkLibMissing());
  return hkLibRefused(argNo);
}

// A date argument: a day count in the accepted range, taken whole.
bool dateArg(double v, int64_t& day) {
  // Written as a negated test so that a NaN is refused too. It must come before the cast, which is
  // undefined for values outside int64_t.
  if (!(v >= kFirstDay && v <= kLastDay)) return false;
  day = static_cast<int64_t>(std::floor(v));
  return true;
}

int32_t fnToday(const HkLibArgs& a, const HkLibResult& r) {
  if (a.count() > 0) return refuse(r, 1);  // takes no arguments
  std::time_t now = std::time(nullptr);
  // The day is that of the local time zone, so it changes at local midnight.
  std::tm local{};
  localtime_r(&now, &local);
  r.setNum(static_cast<double>(daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) + kEpochShift));
  return 0;
}

int32_t fnMdy(const HkLibArgs& a, const HkLibResult& r) {
  if (missingIn(a, r)) return 0;
  double m = a.num(0), d = a.num(1), y = a.num(2);
  if (!(std::floor(y) == y && y >= 1582 && y <= 20000)) return refuse(r, 3);
  if (!(std::floor(m) == m && m >= 1 && m <= 12)) return refuse(r, 1);
  auto yy = static_cast<int64_t>(y), mm = static_cast<int64_t>(m);
  // The day is checked last because its limit depends on a valid year and month: 30 February 2000
  // refuses argument 2.
  if (!(std::floor(d) == d && d >= 1 && d <= static_cast<double>(daysInMonth(yy, mm)))) return refuse(r, 2);
  double day = static_cast<double>(daysFromCivil(yy, mm, static_cast<int64_t>(d)) + kEpochShift);
  // The year test lets in all of 1582, so dates before 15 October are refused here. The year limit
  // already covers the upper end.
  if (day < kFirstDay) return refuse(r, 2);
  r.setNum(day);
  return 0;
}

enum class Part { Year, Month, Day, Weekday, Quarter };

int32_t datePart(const HkLibArgs& a, const HkLibResult& r, Part part) {
  if (missingIn(a, r)) return 0;
  int64_t day;
  if (!dateArg(a.num(0), day)) return refuse(r, 1);
  Civil c = civilFromDays(day - kEpochShift);
  double v = 0;
  switch (part) {
    case Part::Year: v = static_cast<double>(c.year); break;
    case Part::Month: v = static_cast<double>(c.month); break;
    case Part::Day: v = static_cast<double>(c.day); break;
    // Month 3 gives 5 / 3 = 1 and month 4 gives 6 / 3 = 2.
    case Part::Quarter: v = static_cast<double>((c.month + 2) / 3); break;
    case Part::Weekday: {
      // 1 January 1960 was a Friday; 1 is Sunday, 7 Saturday.
      int64_t w = (day + 5) % 7;
      // The remainder is negative for early dates. Day -6 gives -1, which becomes 6 and so
      // Saturday; day 0 gives 5 and so Friday.
      if (w < 0) w += 7;
      v = static_cast<double>(w + 1);
      break;
    }
  }
  r.setNum(v);
  return 0;
}

int32_t fnYear(const HkLibArgs& a, const HkLibResult& r) { return datePart(a, r, Part::Year); }
int32_t fnMonth(const HkLibArgs& a, const HkLibResult& r) { return datePart(a, r, Part::Month); }
int32_t fnDay(const HkLibArgs& a, const HkLibResult& r) { return datePart(a, r, Part::Day); }
int32_t fnWeekday(const HkLibArgs& a, const HkLibResult& r) { return datePart(a, r, Part::Weekday); }
int32_t fnQtr(const HkLibArgs& a, const HkLibResult& r) { return datePart(a, r, Part::Quarter); }

int32_t fnHms(const HkLibArgs& a, const HkLibResult& r) {
  if (missingIn(a, r)) return 0;
  // The parts are not limited to clock ranges: 1 hour and 90 minutes give 9000 seconds.
  r.setNum(a.num(0) * 3600 + a.num(1) * 60 + a.num(2));
  return 0;
}

int32_t fnDhms(const HkLibArgs& a, const HkLibResult& r) {
  if (missingIn(a, r)) return 0;
  int64_t day;
  if (!dateArg(a.num(0), day)) return refuse(r, 1);
  // Only the date is checked and made whole. The other parts are simply added, so 25 hours on day
  // 0 equal 1 hour on day 1, both 90000.
  r.setNum(static_cast<double>(day) * kDaySeconds + a.num(1) * 3600 + a.num(2) * 60 + a.num(3));
  return 0;
}

// The time of day of a time or datetime value, in [0, 86400).
double timeOfDay(double t) {
  // fmod keeps the sign of t, so one second before midnight, -1, must be moved up to 86399.
  double s = std::fmod(t, kDaySeconds);
  return s < 0 ? s + kDaySeconds : s;
}

enum class Clock { Hour, Minute, Second };

int32_t clockPart(const HkLibArgs& a, const HkLibResult& r, Clock part) {
  if (missingIn(a, r)) return 0;
  double s = timeOfDay(a.num(0));
  // Only seconds keep their fraction: 3725.5 gives hour 1, minute 2 and second 5.5.
  double v = part == Clock::Hour     ? std::floor(s / 3600)
             : part == Clock::Minute ? std::floor(std::fmod(s, 3600) / 60)
                                     : std::fmod(s, 60);
  r.setNum(v);
  return 0;
}

int32_t fnHour(const HkLibArgs& a, const HkLibResult& r) { return clockPart(a, r, Clock::Hour); }
int32_t fnMinute(const HkLibArgs& a, const HkLibResult& r) { return clockPart(a, r, Clock::Minute); }
int32_t fnSecond(const HkLibArgs& a, const HkLibResult& r) { return clockPart(a, r, Clock::Second); }

int32_t fnDatepart(const HkLibArgs& a, const HkLibResult& r) {
  if (missingIn(a, r)) return 0;
  // Floor rather than truncation puts -1 on day -1, in step with the 86399 that timeOfDay gives
  // for it.
  double d = std::floor(a.num(0) / kDaySeconds);
  if (!(d >= kFirstDay && d <= kLastDay)) return refuse(r, 1);
  r.setNum(d);
  return 0;
}

int32_t fnTimepart(const HkLibArgs& a, const HkLibResult& r) {
  if (missingIn(a, r)) return 0;
  r.setNum(timeOfDay(a.num(0)));
  return 0;
}

constexpr uint32_t N = AT_NUMERIC;

// The functions read their arguments by index without checking the count, so the two counts in a
// row must match what its function reads: three for fnMdy, four for fnDhms.
constexpr HkLibRow kRows[] = {
    {"TODAY", 0, 0, N, false, fnToday},
    {"MDY", 3, 3, N, false, fnMdy},
    {"YEAR", 1, 1, N, false, fnYear},
    {"MONTH", 1, 1, N, false, fnMonth},
    {"DAY", 1, 1, N, false, fnDay},
    {"WEEKDAY", 1, 1, N, false, fnWeekday},
    {"QTR", 1, 1, N, false, fnQtr},
    {"HMS", 3, 3, N, false, fnHms},
    {"HOUR", 1, 1, N, false, fnHour},
    {"MINUTE", 1, 1, N, false, fnMinute},
    {"SECOND", 1, 1, N, false, fnSecond},
    {"DATEPART", 1, 1, N, false, fnDatepart},
    {"TIMEPART", 1, 1, N, false, fnTimepart},
    {"DHMS", 4, 4, N, false, fnDhms},
};

}  // namespace

// The span refers to the static table, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const HkLibRow> hkLibDateRows() { return kRows; }
