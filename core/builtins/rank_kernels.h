// Orders and ranks of numeric data: the kernels of RANK and BRANKS.
#pragma once

#include <cstdint>

// Leaves in the first m 32-bit words of work (room for n 8-byte entries)
// the 0-based positions of data's elements in ascending order of (value,
// position), and returns m; with skipMissing the missing elements (every
// value whose exponent bits are all set) are left out. scratch, when not
// null, has room for n 8-byte entries and lets a radix sort run. -1 when
// BREAK or an end signal stopped it (zattnstop).
int64_t qorrankorder(const double* data, int64_t n, uint64_t* work, int32_t skipMissing,
                     uint64_t* scratch = nullptr);

// The positions of data's elements ascending by value into out (room for
// 2n), missing ones left out when asked; returns their number.
int64_t qorsortidx(const double* data, int64_t n, int32_t* out, int32_t skipMissing);

// The midranks R and S of the two columns over the complete rows (ties
// within a relative 2.8e-14 of the columns' scale), and the bivariate rank
// Q = 1 + the weighted count of complete rows below and to the left (1 for
// both smaller, 0.5 for one equal, 0.25 for both equal). Incomplete rows
// get 0 in all three. iwork holds 4n integers. Returns the complete rows.
int64_t qorbivrank(const double* c1, const double* c2, double* r, double* s, double* q, int64_t n,
                   int32_t* iwork);
