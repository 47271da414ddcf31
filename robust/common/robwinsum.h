// Sums of the sliding windows of a vector, each summed anew from its first
// element: the kernel of the exact one-dimensional LTS fits.
#pragma once

#include <cstdint>

// S[j] = ((0 + x[j]) + x[j+1]) + ... + x[j+h-1] for j = 0 .. windows-1,
// each sum in that order, so that every S[j] is bit for bit the plain
// loop's. x holds windows + h - 1 values.
void zrobwindowsums(const double* x, int32_t h, int32_t windows, double* S);

// The widest vectors the kernel can use on this processor, in bits: 512,
// 256 or 128.
int32_t zrobwindowbits();

// zrobwindowsums on vectors of the given width, one that zrobwindowbits()
// allows.
void zrobwindowsumson(int32_t bits, const double* x, int32_t h, int32_t windows, double* S);
