// Sums of the sliding windows of a vector, each summed anew from its first
// element: the kernel of the exact one-dimensional LTS fits.
#pragma once

#include <cstdint>

// S[j] = ((0 + x[j]) + x[j+1]) + ... + x[j+h-1] for j = 0 .. windows-1,
// each sum in that order, so that every S[j] is bit for bit the plain
// loop's. x holds windows + h - 1 values.
void zrobwindowsums(const double* x, int32_t h, int32_t windows, double* S);

// The same on the baseline 128-bit vectors only, what zrobwindowsums does
// on a processor without AVX.
void zrobwindowsumsbase(const double* x, int32_t h, int32_t windows, double* S);
