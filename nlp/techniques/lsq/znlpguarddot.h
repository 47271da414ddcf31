// The dot product of the least-squares techniques that leaves out terms
// which would underflow.
#pragma once

#include <cstdint>

// The sum of a[i] b[i] over i < n without the terms that would underflow
// (znlpguardedterm); 0 for n < 1.
double znlpguarddot(int32_t n, const double* a, const double* b);
