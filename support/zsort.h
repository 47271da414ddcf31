// Sorting with duplicates dropped, and the missing-aware compare of doubles.
#pragma once

#include <cstdint>

// Compares element i of a with element j of b: -1, 0 or 1.
using ZSortCompare = int32_t(const void* a, int32_t i, const void* b, int32_t j);

// Compares the doubles a[i] and b[j]. A missing value (all exponent bits
// set: every NaN and both infinities) is below every non-missing one, and
// two missing values are equal.
int32_t zmisscmp(const void* a, int32_t i, const void* b, int32_t j);

// Sorts the n elements of data (compared as compare(data, i, data, j)) into
// a list of their distinct values in ascending order: *head is the position
// of the smallest, links[p] the position after p, -1 ends the list. Of equal
// elements only the first in the input is listed (a dropped position's link
// is -1). links holds n entries. Returns the number of distinct elements;
// n <= 0 gives head -1 and 0. No allocation; stable; O(n log n).
int32_t zsortuniq(ZSortCompare* compare, const void* data, int32_t* links, int32_t n,
                  int32_t* head);

// zsortuniq that polls for BREAK and the end signals (zattnstop) as it
// merges: -1 when they stopped it (the links are then of no use).
int32_t zsortuniqpolled(ZSortCompare* compare, const void* data, int32_t* links, int32_t n,
                        int32_t* head);
