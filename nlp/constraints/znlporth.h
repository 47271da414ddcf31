// Orthogonalization of a vector against k stored orthonormal vectors, in
// memory or in a work file (read back one vector at a time), with the
// remainder normalized.
#pragma once

#include <cstdint>

// x (m values, stride incx) loses its components along the stored vectors
// (vector l at store + s*l in memory, or at byte 8*s*l of the work file
// store when fromFile), their coefficients going to r (stride incr), and is
// normalized; norm receives the length of the remainder. 0 done (norm 0 when
// x lay in the span, x then a coordinate vector); -1 m < k; -2 x of zero
// length; -3 no convergence in 10 sweeps. work holds m doubles, buffer s.
int32_t znlporthstored(int32_t fromFile, int32_t m, int32_t k, int32_t s, int32_t incx, int32_t incr, void* store,
                       double* x, double* r, double* norm, double* work, double* buffer);
