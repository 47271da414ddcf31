// Several order statistics of one vector in one pass, without sorting it:
// for each position the value and its companion (the next larger order
// statistic when the position lies on the boundary between two
// observations), with optional weights and per-observation records that
// move with the values.
#pragma once

#include <cstdint>

// n values x (permuted in place), weights w (or null, permuted along), k
// non-decreasing positions pos (the first at least -1; target = pos + 1,
// a rank from 1): val[q] the selected value, val2[q] (or null) its
// companion; rows (or null) n records of rowsize bytes moved along, tmp
// one record of scratch. 0, -1 for an invalid request (nothing written),
// -2 when the weights sum to 1e-12 or less, -3 when a request of more
// positions than the fixed stack holds finds no memory for a larger one.
int32_t zrobordstat(int32_t n, double* x, double* w, int32_t k, const double* pos, double* val, double* val2,
                    void* rows, int32_t rowsize, void* tmp);
int32_t zrobordstat64(int64_t n, double* x, double* w, int32_t k, const double* pos, double* val, double* val2,
                      void* rows, int32_t rowsize, void* tmp);
