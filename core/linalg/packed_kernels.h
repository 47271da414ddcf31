// The inverse of a row-packed lower triangle, in place, and a scaled store
// into a strided destination.
//
// Row-packed lower triangle of order n: rows one after another, row i
// holding its elements 0..i; element (i, j), j <= i, lies at i(i+1)/2 + j.
#pragma once

#include <cstdint>

// Replaces the packed lower triangle of order n by its inverse, a
// Gauss-Jordan sweep over the diagonal. work holds n doubles. Returns 1 at
// the first diagonal element whose magnitude is at most tolerance (the
// storage is then partly transformed and of no use), else 0. n < 1 returns
// 0 and touches nothing. An upper triangle is inverted as the transpose of
// a lower one.
int32_t zpacktriinv(double* packed, int32_t n, double* work, double tolerance);

// dst[k * ld] = a * src[k] for k < n, e.g. a column of a row-major matrix
// with ld its row length. n <= 0 does nothing.
void zscalestore(double* dst, int32_t ld, const double* src, int32_t n, double a);
