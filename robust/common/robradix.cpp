// An ascending sort of doubles by their bits, for the sorts whose callers
// have n doubles of work to spare. Without NaNs and negative zeros the
// ascending order of a vector is one sequence of bit patterns, so any
// correct sort leaves the same array: radix passes on the leading 24 bits
// of an order-keeping key bring it into order but for runs that share
// those bits, and a comparison sort of each such run finishes it. A
// vector with a NaN or a negative zero goes to zrobsortd untouched. No
// floating-point operation runs, so no flag is raised.
#include <algorithm>
#include <bit>
#include <cstring>

#include "robust/robcalls.h"

namespace {

constexpr int32_t kDigitBits = 12;
constexpr int32_t kBuckets = 1 << kDigitBits;
constexpr int32_t kPasses = 2;
// Runs up to this length are finished by insertion, longer ones by the
// comparison sort.
constexpr int32_t kShortRun = 16;
constexpr uint64_t kSign = 0x8000000000000000ull;
// Below this size the comparison sort is as fast.
constexpr int32_t kRadixFrom = 1024;

// The leading 24 bits of bits that order as the values do (negatives
// reversed below positives): sign, exponent and 12 bits of the fraction, a
// key that never decreases as the value grows.
inline uint32_t leadKey(double v) {
  const auto u = std::bit_cast<uint64_t>(v);
  return static_cast<uint32_t>(((u & kSign) != 0 ? ~u : u | kSign) >> 40);
}

inline uint32_t digit(uint32_t k, int32_t pass) { return (k >> (pass * kDigitBits)) & (kBuckets - 1); }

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
    const uint32_t k = leadKey(x[i]);
    for (int32_t d = 0; d < kPasses; ++d) ++count[d][digit(k, d)];
  }
  // Stable passes between x and work; a digit that every key shares needs
  // no pass.
  double* area[2] = {work, x};
  const uint32_t first = leadKey(x[0]);
  int32_t passes = 0;
  for (int32_t d = 0; d < kPasses; ++d) {
    uint32_t* c = count[d];
    if (c[digit(first, d)] == static_cast<uint32_t>(n)) continue;
    uint32_t at = 0;
    for (int32_t b = 0; b < kBuckets; ++b) {
      const uint32_t m = c[b];
      c[b] = at;
      at += m;
    }
    const double* from = passes == 0 ? x : area[(passes + 1) % 2];
    double* to = area[passes % 2];
    for (int32_t i = 0; i < n; ++i) to[c[digit(leadKey(from[i]), d)]++] = from[i];
    ++passes;
  }
  if (passes % 2 == 1) std::memcpy(x, work, sizeof(double) * static_cast<size_t>(n));
  for (int32_t i = 0; i < n;) {
    const uint32_t k = leadKey(x[i]);
    int32_t j = i + 1;
    while (j < n && leadKey(x[j]) == k) ++j;
    if (j - i > kShortRun) {
      std::sort(x + i, x + j);
    } else {
      for (int32_t a = i + 1; a < j; ++a) {
        const double v = x[a];
        int32_t b = a;
        for (; b > i && x[b - 1] > v; --b) x[b] = x[b - 1];
        x[b] = v;
      }
    }
    i = j;
  }
}
