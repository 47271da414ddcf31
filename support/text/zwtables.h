// The built-in tables of the UTF-16 character routines, written at build
// time from the Unicode character database (tools/unicode). Each table is
// sized from the data; its count stands beside it.
#pragma once

#include <cstdint>

// A class of code points: sorted, disjoint {first, last} ranges.
struct ZwRange {
  uint32_t first;
  uint32_t last;
};

// A case exception: a unit whose mapped unit lies beyond an 8-bit difference.
struct ZwCasePair {
  uint32_t unit;
  uint32_t mapped;
};

// One record per ASCII code: the code, its class bits (support/text/zwclass_bits.h),
// its lower- and upper-case forms.
struct ZwAsciiClass {
  uint32_t code;
  uint32_t mask;
  uint32_t lower;
  uint32_t upper;
  uint32_t spare[4];
};
static_assert(sizeof(ZwAsciiClass) == 32);

extern const ZwRange zwZeroWidthRanges[];
extern const int32_t zwZeroWidthRangesCount;
extern const ZwRange zwDoubleWidthRanges[];
extern const int32_t zwDoubleWidthRangesCount;
extern const ZwRange zwLetterRanges[];
extern const int32_t zwLetterRangesCount;
extern const ZwRange zwDigitRanges[];
extern const int32_t zwDigitRangesCount;
extern const ZwRange zwLowerRanges[];
extern const int32_t zwLowerRangesCount;
extern const ZwRange zwUpperRanges[];
extern const int32_t zwUpperRangesCount;
extern const ZwRange zwPrintRanges[];
extern const int32_t zwPrintRangesCount;
extern const ZwRange zwGraphRanges[];
extern const int32_t zwGraphRangesCount;
extern const ZwRange zwPunctRanges[];
extern const int32_t zwPunctRangesCount;
extern const ZwRange zwCntrlRanges[];
extern const int32_t zwCntrlRangesCount;
extern const ZwRange zwXdigitRanges[];
extern const int32_t zwXdigitRangesCount;

extern const ZwAsciiClass zwAsciiClasses[128];

// Case tables of the 16-bit units: Index holds, per block of 128 units, the
// number of its block of differences in Diffs, or -1 when no unit of the
// block changes; a difference of -128 sends the unit to Exceptions, which
// ends with {0, 0}.
constexpr int32_t ZW_CASE_BLOCK = 128;
constexpr int32_t ZW_CASE_BLOCKS = 512;
constexpr int8_t ZW_CASE_EXCEPTION = -128;
extern const int16_t zwLowerCaseIndex[ZW_CASE_BLOCKS];
extern const int8_t zwLowerCaseDiffs[];
extern const int32_t zwLowerCaseBlockCount;
extern const ZwCasePair zwLowerCaseExceptions[];
extern const int32_t zwLowerCaseExceptionCount;
extern const int16_t zwUpperCaseIndex[ZW_CASE_BLOCKS];
extern const int8_t zwUpperCaseDiffs[];
extern const int32_t zwUpperCaseBlockCount;
extern const ZwCasePair zwUpperCaseExceptions[];
extern const int32_t zwUpperCaseExceptionCount;
