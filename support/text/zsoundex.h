// The sounds-like code of a text: its first non-blank character upper-cased,
// then one digit per later letter group, in the manner of Soundex but
// neither padded nor cut to four characters. The WHERE comparison =* of
// the data set engine and of the data set statements both use it.
#pragma once

#include <cstdint>

// Encodes srcLen bytes of src into out (at least *capacity bytes) and sets
// *capacity to the code's length. A capacity of 0 or less does nothing.
void zsoundex(int32_t srcLen, int32_t* capacity, const char* src, char* out);

// True when two texts have the same sounds-like code (capacity 30 each).
bool zsoundslike(const char* a, int32_t aLen, const char* b, int32_t bLen);
