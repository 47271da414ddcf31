// Subscript assignment of one number at one position, x[i] = y with a
// 1 x 1 index and value: the evaluator's scalar path.
#pragma once

#include <cstdint>

struct ValueDesc;

// Stores y at position trunc(i) of the numeric x, with the checks and the
// status of the one-index assignment: RC_BADINDEX for an index that is
// missing, below 1 or beyond x's elements, else RC_OK.
int32_t qorsubassignscalar(ValueDesc* x, double i, double y);
