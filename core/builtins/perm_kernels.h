// Kernels of ALLPERM and ALLCOMB: permutations in plain-changes order and
// combinations in revolving-door order, step by step and by number.
#pragma once

#include <cstdint>

// The plain-changes exchange that makes row p (2 <= p <= e!) from row p - 1:
// the 1-based position s whose element trades places with the one at s + 1,
// or 0 when the row stays as it is.
int32_t qorpermexchange(int64_t p, int32_t e);

// Row `rank` + 1 (rank from 0) of the plain-changes listing of e <= 20
// elements: out[0..e-1] receive the 0-based positions of the set's elements.
void qorpermunrank(uint64_t rank, int32_t e, int32_t* out);

// The combination after prev (k values, ascending, from 1..n) in
// revolving-door order, into next; after the last one comes {1, ..., k}.
// 0, or 11 when an element read is missing, not whole or outside 1..n.
int32_t qorbiallcombstep(const double* prev, double* next, int32_t n, int32_t k);

// Binomial coefficients and ranks of combinations in 128 bits, held at
// QOR_COMB_CAP when larger.
using QorCombCount = unsigned __int128;
constexpr QorCombCount QOR_COMB_CAP = static_cast<QorCombCount>(1) << 126;
QorCombCount qorcombcount(int64_t n, int64_t k);

// The 0-based position of combination c (k ascending values from 1..n) in
// the revolving-door listing that starts at {1, ..., k}.
QorCombCount qorcombrank(const int32_t* c, int32_t k);

// The combination at 0-based position `rank` (below the count) of the
// revolving-door listing of the k-element subsets of 1..n, into out.
void qorcombunrank(QorCombCount rank, int32_t n, int32_t k, int32_t* out);
