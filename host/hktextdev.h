// The console text device (component 162).
#pragma once

#include <cstdint>

#include "host/hkcall.h"

constexpr int HK_SLOT_TEXT_DEV4 = 4;

// Slot 4: starts a row of `count` number fields on the current print line,
// with the leading text at column 1; the fields that hkPrintNum appends
// fill the row and hkPrintLineEnd writes it out.
using HkTextDevCall4Fn = int32_t(const char* text, int32_t length, int32_t count, int32_t zero);
inline int32_t hkTextDevCall4(const char* text, int32_t length, int32_t count, int32_t zero) {
  return hkCall<HkTextDevCall4Fn>(HK_TEXT_DEV, HK_SLOT_TEXT_DEV4, text, length, count, zero);
}
