// The kernels of the set functions: the character compare, the walks over
// two ascending lists of distinct elements, and the binary searches.
#pragma once

#include <cstdint>

#include "support/numeric/zsort.h"

// Compares character element i of value a with element j of value b (both
// ValueDesc*): unsigned bytes, the shorter counting as padded with blanks.
// -1, 0 or 1.
int32_t zsetcmpchar(const void* a, int32_t i, const void* b, int32_t j);

// Two ascending distinct lists (heads and links as zsortuniq leaves them):
// relinks list A to keep only its elements that occur in B. Returns the
// number kept; *headOut is the new head of A (-1 when nothing is kept).
int32_t zsetlistisect(ZSortCompare* compare, const void* dataA, int32_t* linksA, int32_t headA,
                      const void* dataB, const int32_t* linksB, int32_t headB, int32_t* headOut);

// As zsetlistisect, but keeps the elements of A that do not occur in B.
int32_t zsetlistdiff(ZSortCompare* compare, const void* dataA, int32_t* linksA, int32_t headA,
                     const void* dataB, const int32_t* linksB, int32_t headB, int32_t* headOut);

// Position of x among the n ascending doubles of table, or
// -(insertion point) - 1 when it is not there.
int32_t zsetbsearchnum(double x, const double* table, int32_t n);

// Position of the key among n ascending fixed-width strings, stride bytes
// apart, compared blank-padded (zblankcmp); -(insertion point) - 1 when
// absent. A negative key length: the key ends at its first NUL. A negative
// element length: each element ends at its first NUL (within stride bytes).
int32_t zsetbsearchstr(const char* key, int32_t keyLen, const char* table, int32_t n,
                       int32_t elemLen, int32_t stride);

// Position of the width-byte key among n ascending records of width bytes,
// compared exactly as unsigned bytes; -(insertion point) - 1 when absent.
int32_t zsetbsearchmem(const char* key, const char* table, int32_t n, int32_t width);
