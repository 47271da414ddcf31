// Fill a vector of doubles with one value.
#pragma once

#include <cstdint>

// v[0..n-1] = value, bit for bit (a negative zero or a NaN included);
// n <= 0 writes nothing.
void zvecfill(double value, double* v, int32_t n);
