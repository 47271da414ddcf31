// libFuzzer target over the parser of package information files: any bytes
// are parsed; every item handed over is a NUL-terminated key below 32 and
// value below 32768 characters inside the parser's buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/packages/packages.h"

namespace {

int32_t item(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  if (keyLen <= 0 || keyLen >= PKG_KEY_MAX || valueLen < 0 || valueLen >= PKG_VALUE_MAX) std::abort();
  if (key[keyLen] != '\0' || value[valueLen] != '\0') std::abort();
  volatile char sink = 0;
  for (int32_t i = 0; i < keyLen; ++i) sink = sink ^ key[i];
  for (int32_t i = 0; i < valueLen; ++i) sink = sink ^ value[i];
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is seen.
  auto* bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (size > 0) std::memcpy(bytes, data, size);
  qorpkginfoparse(bytes, static_cast<int64_t>(size), &item);
  std::free(bytes);
  return 0;
}
