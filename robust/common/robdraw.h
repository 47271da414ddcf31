// The draw of one index not yet taken, shared by the subset draws: a
// bounded number of tries of the generator, then the first free index
// from the last draw upwards, so that no input can keep a draw going.
#pragma once

#include <cstdint>

// Tries of the 16-bit generator before the scan: its period, after which
// its draws repeat.
constexpr int64_t kRobTries16 = 65536;

// Tries of the uniform generator before the scan: enough that a free
// index is found by drawing whenever one exists.
inline int64_t zrobtriesuni(int32_t n) { return 65536 + 64 * static_cast<int64_t>(n); }

inline bool zrobtaken(const int32_t* set, int32_t count, int32_t j) {
  for (int32_t i = 0; i < count; ++i) {
    if (set[i] == j) return true;
  }
  return false;
}

// An index in 0 .. n-1 not among set[0 .. count-1]: draw() gives
// candidates in 0 .. n-1. -1 when every index is taken (count >= n).
template <class Draw>
int32_t zrobdrawfree(const int32_t* set, int32_t count, int32_t n, int64_t tries, Draw draw) {
  if (count >= n) return -1;
  int32_t j = 0;
  for (int64_t t = 0; t < tries; ++t) {
    j = draw();
    if (!zrobtaken(set, count, j)) return j;
  }
  for (int64_t step = 1; step <= n; ++step) {
    const auto c = static_cast<int32_t>((j + step) % n);
    if (!zrobtaken(set, count, c)) return c;
  }
  return -1;
}
