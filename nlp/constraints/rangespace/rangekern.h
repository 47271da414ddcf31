// Small kernels of the range-space active set: a cyclic shift of a vector
// segment, the diagonal solve and the forward substitution with a lower
// triangle packed by rows, both with zero results for vanishing pivots.
#pragma once

#include <cstdint>

// Shifts v[i..j] (i < j) cyclically: mode 1 moves v[j] to i and i..j-1 up
// by one; any other mode moves v[i] to j and i+1..j down by one.
void zcycshift(int32_t mode, int32_t i, int32_t j, double* v);

// x[i] /= d[i] for i < m; a pivot of magnitude at most the smallest normal
// double gives x[i] = 0 and the result 1 (else 0).
int32_t zdiagsolve(int32_t m, const double* d, double* x);

// Solves L x = b in place, L lower triangular packed by rows (row i at
// i(i+1)/2, its diagonal last); vanishing pivots as for zdiagsolve.
int32_t zpacklsolve(int32_t m, const double* L, double* x);
