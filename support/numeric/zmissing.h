// Missing values: NaN bit patterns whose top 16 bits are 0xFFFF and whose
// byte 5 holds the complement of the missing-value letter.
#pragma once

#include <bit>
#include <cstdint>

constexpr uint64_t ZMISS_BITS = 0xFFFFD10000000000ull;             // "."
constexpr uint64_t ZMISS_UNDERSCORE_BITS = 0xFFFFD20000000000ull;  // "._"

// The ordinary missing value ".".
inline double zmissval() { return std::bit_cast<double>(ZMISS_BITS); }

// True for every value the numeric kernels treat as missing: all exponent
// bits set, so every NaN and both infinities.
inline bool zismissing(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// True for a special missing value written by the system (top 16 bits 0xFFFF).
inline bool zisspecialmiss(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }

// The missing value for a missing-value letter: 'A'..'Z' and 'a'..'z' give
// .A to .Z, '_' and '-' give ._, anything else (including '.') gives ".".
double zmissingfor(uint16_t letter);
