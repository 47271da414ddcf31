// The SWEEP of a packed symmetric matrix, pivot by pivot.
#pragma once

#include <cstdint>

// The record of a thread pool that spreads each step over row blocks.
struct SweepPool;

// Sweeps the packed lower triangle A (order n) on the largest admissible
// diagonal elements among the indices first .. last that status marks '0'
// (relative to |scale[i]| when scale is not null; absolute values for a
// negative tol) until none is above |tol|; a later index replaces the
// chosen one only when larger by more than 1.053671212772351e-08. Options
// (presence only): '0' sets every status to '0' first; 'd' copies the
// diagonal into scale first ('f' with it: values of magnitude at most
// 1.110223024625157e-16 as 0); 'z' zeroes the rows and columns of the
// indices left unswept. work: 2n doubles. logDet (or null) receives the
// sum of the logarithms of the pivots. Every step runs through the host's
// matrix service on the calling thread. Returns the number of pivots.
int32_t zsweep(double* A, int32_t first, int32_t last, int32_t n, char* status, double* scale, double* work,
               double tol, double* logDet, const char* options, SweepPool* pool, int32_t threads);
