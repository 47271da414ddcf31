// The value formatter behind hkFormatApplyNum, hkFormatApplyChar and
// hkSnprintf, and the format registry that hkNameLookup asks for kind 'F'.
#pragma once

#include <cstdint>
#include <string>

#include "host/hkarg.h"
#include "host/hkformat.h"

// A number rendered without a format: BEST `width` (the most significant
// digits that fit, E notation where plain digits lose more), or "*"s when
// nothing fits. Missing values give ".", ".A" .. ".Z" or "._".
std::string hkFormatBest(double value, int32_t width);

// The text of a number as the service renders it, not yet placed in its
// field (may be longer than width only for the stars of a value that fits
// nowhere, which have exactly width characters).
std::string hkFormatNumText(double value, int32_t width, int32_t decimals, uint32_t formatRef);

// A date, time or datetime value (HK_FMT_DATE, HK_FMT_TIME, HK_FMT_DATETIME)
// as its text, at most width characters (stars when it does not fit).
std::string hkFormatDateText(double value, int32_t width, int32_t decimals, uint32_t formatRef);

// The services.
int32_t hkFormatNumImpl(double value, int32_t width, int32_t decimals, const void* format,
                        char* out);
int32_t hkFormatCharImpl(const char* element, int32_t elemLen, const void* format, char* out,
                         int32_t width);
int32_t hkSnprintfImpl(char* out, int64_t capacity, const char* format, const HkArg* args,
                       int32_t nargs);

// Looks a format name up (length characters, blank-padded or not, any case):
// 0 with *code and *limits (an HkFormatLimits) filled, or HK_ERR_NOT_FOUND.
int32_t hkFormatLookup(const char* name, int32_t length, void* limits, int32_t* code);

// Splits a format text (hkParseCall244).
struct HkFormatParseRequest;
int32_t hkFormatParseImpl(const HkFormatParseRequest* r, char* name32, int16_t* width, int16_t* decimals);

// Registers the services (component 39, and the format parser of component 40).
void hkFormatInstall();
