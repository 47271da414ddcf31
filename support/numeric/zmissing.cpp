#include "support/numeric/zmissing.h"

double zmissingfor(uint16_t letter) {
  uint64_t code;
  if (letter >= 'A' && letter <= 'Z') {
    code = letter;
  } else if (letter >= 'a' && letter <= 'z') {
    code = static_cast<uint64_t>(letter - ('a' - 'A'));
  } else if (letter == '_' || letter == '-') {
    return std::bit_cast<double>(ZMISS_UNDERSCORE_BITS);
  } else {
    return zmissval();
  }
  // Byte 5 holds the complement of the letter: .A = 0xBE down to .Z = 0xA5.
  return std::bit_cast<double>(0xFFFF000000000000ull | ((~code & 0xFF) << 40));
}
