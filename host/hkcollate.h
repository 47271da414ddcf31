// Collating comparisons of the host's text object.
//
// While the host text object is active (HostBlock::textActive points to a
// nonzero byte), the case-insensitive compares of blank-padded names hand
// the whole comparison to these services, with the caller's arguments.
#pragma once

#include <cstdint>

#include "host/hkcall.h"

enum HkCollationSlot : int {
  HK_SLOT_COLLATE_COMPARE = 65,
  HK_SLOT_COLLATE_COMPARE_N = 66,
};

// Ordering compare of two blank-padded strings: 0 when equal, -(i + 1) or
// i + 1 when a sorts below or above b, i the position that decides.
using HkCollateCompareFn = int32_t(const char* a, int32_t alen, const char* b, int32_t blen);

// Equality test of two strings: 1 when equal under the collation, else 0.
using HkCollateCompareNFn = int32_t(const char* a, int32_t alen, const char* b, int32_t blen);

inline int32_t hkCollateCompare(const char* a, int32_t alen, const char* b, int32_t blen) {
  return hkCall<HkCollateCompareFn>(HK_COLLATION, HK_SLOT_COLLATE_COMPARE, a, alen, b, blen);
}

inline int32_t hkCollateCompareN(const char* a, int32_t alen, const char* b, int32_t blen) {
  return hkCall<HkCollateCompareNFn>(HK_COLLATION, HK_SLOT_COLLATE_COMPARE_N, a, alen, b, blen);
}
