// Checked conversion of doubles to integers.
//
// Every double-to-integer conversion goes through these: a cast of a NaN
// (every missing value), an infinity or a value outside the target range is
// undefined in C++, so those are refused before the cast. The conversions
// truncate toward zero; callers that round add their 0.5 (or floor) first.
#pragma once

#include <cstdint>

// Truncates v into *out and returns true when the truncated value fits an
// int32_t; otherwise stores 0 and returns false.
inline bool zdtoi32(double v, int32_t* out) {
  // NaN fails both comparisons.
  if (v > -2147483649.0 && v < 2147483648.0) {
    *out = static_cast<int32_t>(v);
    return true;
  }
  *out = 0;
  return false;
}

// The same for int64_t (every double in range of it is an integer already
// once |v| >= 2^52, so the bounds are exact powers of two).
inline bool zdtoi64(double v, int64_t* out) {
  if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    *out = static_cast<int64_t>(v);
    return true;
  }
  *out = 0;
  return false;
}

// Truncates v toward zero, saturating at the int32_t range; a NaN gives 0.
// Written without branches, for loops that vectorize.
inline int32_t zdtoi32sat(double v) {
  double c = v < -2147483648.0 ? -2147483648.0 : v;
  c = c > 2147483647.0 ? 2147483647.0 : c;
  c = c == c ? c : 0.0;
  return static_cast<int32_t>(c);
}

// Truncates v into *out when 0 <= trunc(v) <= UINT32_MAX.
inline bool zdtou32(double v, uint32_t* out) {
  if (v > -1.0 && v < 4294967296.0) {
    *out = static_cast<uint32_t>(v);
    return true;
  }
  *out = 0;
  return false;
}
