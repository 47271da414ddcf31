// The one-line heading of a value: its name, rows, columns and kind.
#pragma once

#include <cstdint>

struct ValueDesc;

// Mode 1 writes the line with the print-line services; mode 2 also honours
// CENTER. (Mode 0, the heading as a printed character value, comes with
// PRINT.) A null value writes nothing.
void qorvalheading(ValueDesc* v, int32_t mode);
