// Lookup of row or column names: the positions of wanted names in a
// character matrix of names (a matrix's row or column names, ValueAttrs).
#pragma once

#include <cstdint>

struct ValueDesc;

// out[k] = the 0-based position in `nameMatrix` of element k (row order)
// of `names`: names compare upper-cased and blank-padded, and the first
// matching name wins. Returns 0, RC_NOMEM (1), or RC_BADVALUE (11) when a
// wanted name is not in the matrix. out has room for every element of names.
int32_t qorcolnamefind(int64_t* out, const ValueDesc* names, const ValueDesc* nameMatrix);
