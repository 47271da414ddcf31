// Lookup of names among a matrix's column names.
#pragma once

#include <cstdint>

struct ValueDesc;

// For each of the n names of the character value `names`, in order, the
// 0-based index of the first column name equal to it into out[0..n-1]:
// case is not significant, nor are trailing blanks. 0; 11 when a name
// matches no column (or a value is not character); 1 without memory.
int32_t qorcolnamefind(int64_t* out, const ValueDesc* names, const ValueDesc* colNames);
