/*
 * Steps a multiplicative congruential seed for uniform deviates and turns two successive draws
 * into one normal deviate.
 */
#include "support/numeric/zrandom.h"

#include <cmath>

namespace {

constexpr uint64_t kModulus = 2147483647u;  // 2^31 - 1
constexpr uint64_t kMultiplier = 397204094u;

}  // namespace

double zranuni(uint32_t* seed) {
  // 2^31 = 1 modulo 2^31 - 1: fold the high bits onto the low ones.
  uint64_t p = *seed * kMultiplier;
  uint64_t r = (p >> 31) + (p & 0x7FFFFFFFu);
  // The high part is below 2^30, so the sum is under twice the modulus and one subtraction is
  // enough.
  if (r >= kModulus) r -= kModulus;
  *seed = static_cast<uint32_t>(r);
  return static_cast<double>(r) / 2147483647.0;
}

double zrannor(uint32_t* seed) {
  double u1 = zranuni(seed);
  double u2 = zranuni(seed);
  return std::sqrt(std::log(u1) * -2.0) * std::cos(u2 * 6.283185307179586);
}
