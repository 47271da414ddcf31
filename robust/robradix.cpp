// An ascending sort of doubles by their bits, for the sorts whose callers
// have n doubles of work to spare. Without NaNs and negative zeros the
// ascending order of a vector is one sequence of bit patterns, so any
// correct sort leaves the same array: the radix passes give it in linear
// time. A vector with either goes to zrobsortd, which sees it untouched.
#include <bit>
#include <cstring>

#include "robust/robcalls.h"

namespace {

constexpr int32_t kDigitBits = 11;
constexpr int32_t kBuckets = 1 << kDigitBits;
constexpr int32_t kPasses = (64 + kDigitBits - 1) / kDigitBits;
constexpr uint64_t kSign = 0x8000000000000000ull;
// Below this size the comparison sort is as fast.
constexpr int32_t kRadixFrom = 1024;

// Bits that order as the values do: negatives reversed below positives.
inline uint64_t orderKey(double v) {
  const auto u = std::bit_cast<uint64_t>(v);
  return (u & kSign) != 0 ? ~u : u | kSign;
}

inline double keyValue(uint64_t k) { return std::bit_cast<double>((k & kSign) != 0 ? k & ~kSign : ~k); }

inline uint32_t digit(uint64_t k, int32_t pass) {
  return static_cast<uint32_t>(k >> (pass * kDigitBits)) & (kBuckets - 1);
}

}  // namespace

void zrobsortdw(int32_t n, double* x, double* work) {
  if (n < kRadixFrom) {
    zrobsortd(0, n, x);
    return;
  }
  uint32_t count[kPasses][kBuckets];
  std::memset(count, 0, sizeof count);
  for (int32_t i = 0; i < n; ++i) {
    const auto u = std::bit_cast<uint64_t>(x[i]);
    if (u == kSign || (u & ~kSign) > 0x7FF0000000000000ull) {
      zrobsortd(0, n, x);
      return;
    }
    const uint64_t k = orderKey(x[i]);
    for (int32_t d = 0; d < kPasses; ++d) ++count[d][digit(k, d)];
  }
  // Keys, held as doubles of their bits, go back and forth between work
  // and x; a digit that every key shares needs no pass.
  double* area[2] = {work, x};
  const uint64_t first = orderKey(x[0]);
  int32_t into = 0;
  bool keyed = false;
  for (int32_t d = 0; d < kPasses; ++d) {
    uint32_t* c = count[d];
    if (c[digit(first, d)] == static_cast<uint32_t>(n)) continue;
    uint32_t at = 0;
    for (int32_t b = 0; b < kBuckets; ++b) {
      const uint32_t m = c[b];
      c[b] = at;
      at += m;
    }
    double* to = area[into];
    if (!keyed) {
      for (int32_t i = 0; i < n; ++i) {
        const uint64_t k = orderKey(x[i]);
        to[c[digit(k, d)]++] = std::bit_cast<double>(k);
      }
      keyed = true;
    } else {
      const double* from = area[into ^ 1];
      for (int32_t i = 0; i < n; ++i) {
        const auto k = std::bit_cast<uint64_t>(from[i]);
        to[c[digit(k, d)]++] = from[i];
      }
    }
    into ^= 1;
  }
  if (!keyed) return;  // all values equal
  const double* sorted = area[into ^ 1];
  for (int32_t i = 0; i < n; ++i) x[i] = keyValue(std::bit_cast<uint64_t>(sorted[i]));
}
