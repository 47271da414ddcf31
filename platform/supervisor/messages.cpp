#include "platform/supervisor/messages.h"

#include <cstdio>

// Writes the message number until the catalogue exists.
int32_t hkSupMessage(int32_t group, int32_t number, const HkArg*, int32_t) {
  std::fprintf(stderr, "ERROR %d-%d\n", group, number);
  return 0;
}
