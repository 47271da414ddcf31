// The final value of a subscript reduction.
#pragma once

#include <cstdint>

// The result of reduction `code` from its accumulator and its count (the
// mean) or 0-based position (the position codes): the sum, product,
// extreme or sum of squares as accumulated, position + 1, the mean or
// `missing` when nothing was counted; 0 for an unknown code.
double qorsubfinal(int32_t code, double acc, int64_t countOrPos, double missing);
