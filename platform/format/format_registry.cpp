// The formats the host knows by name, with their width limits.
#include <cstring>
#include <iterator>

#include "host/hksupervisor.h"
#include "platform/format/value_format.h"

namespace {

struct FormatDef {
  const char* name;
  HkFormatCode code;
  HkFormatLimits limits;
};

constexpr FormatDef kFormats[] = {
    {"BEST", HK_FMT_BEST, {1, 32, 12}},
    {"E", HK_FMT_E, {7, 32, 12}},
    {"F", HK_FMT_FIXED, {1, 32, 12}},
    {"$", HK_FMT_CHAR, {1, 32767, 8}},
    {"$CHAR", HK_FMT_CHAR, {1, 32767, 8}},
    {"$HEX", HK_FMT_HEX, {1, 32767, 4}},
    {"DATE", HK_FMT_DATE, {5, 11, 7}},
    {"TIME", HK_FMT_TIME, {2, 20, 8}},
    {"DATETIME", HK_FMT_DATETIME, {7, 40, 16}},
};

}  // namespace

int32_t hkFormatLookup(const char* name, int32_t length, void* limits, int32_t* code) {
  if (name == nullptr || length <= 0) return HK_ERR_NOT_FOUND;
  while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\0')) --length;
  char upper[32];
  if (length == 0 || length > static_cast<int32_t>(sizeof upper)) return HK_ERR_NOT_FOUND;
  for (int32_t i = 0; i < length; ++i) {
    char c = name[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (const FormatDef& f : kFormats) {
    if (static_cast<int32_t>(std::strlen(f.name)) == length &&
        std::memcmp(f.name, upper, static_cast<size_t>(length)) == 0) {
      if (limits != nullptr) std::memcpy(limits, &f.limits, sizeof f.limits);
      if (code != nullptr) *code = static_cast<int32_t>(f.code);
      return HK_OK;
    }
  }
  return HK_ERR_NOT_FOUND;
}
