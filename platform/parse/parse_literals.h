// Values of the numeric token forms: numbers, missing values, and date,
// time and datetime constants counted from 1 January 1960.
#pragma once

#include <optional>
#include <string_view>

// The value of a decimal number ("12", "1.5", ".5", "1e-3"); none when it
// does not fit a double.
std::optional<double> hkLitNumber(std::string_view text);

// The NaN pattern of the missing value written as "." or "." followed by
// a letter or "_"; none for any other text.
std::optional<double> hkLitMissing(std::string_view text);

// Days since 1 January 1960 of "ddMONyy" or "ddMONyyyy" (blanks around
// allowed; two-digit years 26 to 99 are 19xx, 00 to 25 are 20xx).
std::optional<double> hkLitDate(std::string_view text);

// Seconds of "hh:mm", "hh:mm:ss" or "hh:mm:ss.fff".
std::optional<double> hkLitTime(std::string_view text);

// Seconds since midnight of 1 January 1960 of a date, a ":" or blanks, and
// a time of day.
std::optional<double> hkLitDatetime(std::string_view text);
