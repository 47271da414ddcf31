// Bulk memory primitives for byte and 16-bit (UTF-16) data.
//
// Counts are 64-bit. The vectorised paths are chosen inside each routine by
// the count and the alignment; their results equal those of a plain loop.
#pragma once

#include <cstdint>

// 1 when all n bytes (units) equal c (n <= 0 gives 1), else 0.
int32_t zmemallbyte(int32_t c, const void* buf, int64_t n);
int32_t zwmemallbyte(char16_t wc, const char16_t* wbuf, int64_t n);

// Fills n bytes with the byte value.
void zmemfill(void* dst, int32_t value, int64_t n);

// Fills n 16-bit units starting at dst, which may be at an odd address.
void zwmemfill(void* dst, char16_t value, int64_t n);

// -1, 0 or 1 from the first differing byte (unit), compared unsigned.
int32_t zmemcompare(const void* a, const void* b, int64_t n);
int32_t zwmemcompare(const char16_t* a, const char16_t* b, int64_t n);

// Copies n bytes, source first. Not for a destination inside the source
// area: that is zmemmove's case.
void zmemcopy(const void* src, void* dst, int64_t n);

// Copies n bytes, source first, also when dst lies inside the source area.
void zmemmove(const void* src, void* dst, int64_t n);

// Position of the first byte equal to c (zmemindex) or not equal to c
// (zmemspan), or -1.
int64_t zmemindex(const void* buf, int64_t n, int32_t c);
int64_t zmemspan(const void* buf, int64_t n, int32_t c);

// Position of the first unit not equal to wc, or -1. Uses 256-bit compares
// where the processor offers them.
int64_t zwmemspan(const char16_t* wbuf, int64_t n, char16_t wc);

// The two forms zwmemspan chooses between (exposed for tests and benchmarks);
// zwmemspanwide falls back to the plain form without 256-bit support.
int64_t zwmemspanplain(const char16_t* wbuf, int64_t n, char16_t wc);
int64_t zwmemspanwide(const char16_t* wbuf, int64_t n, char16_t wc);

// Upper-cases (lower-cases) the ASCII letters of n bytes in place.
void zupcase(char* buf, int64_t n);
void zlowcase(char* buf, int64_t n);
