// ORPOL: the values at given points of the polynomials of degrees 0 to k
// that are orthonormal under a weighted inner product.
#pragma once

#include <cstdint>

struct ValueDesc;

// ORPOL(x <, maxdegree <, weights>>) as a ModuleFn: output 1 is n x (k+1).
// RC_OK, an RC_ code, or 74 (a negative weight) or 75 (the weights sum to
// zero, or the polynomials cannot be continued) after their message.
int32_t zorpol(ValueDesc** args, int32_t* nargs);

// Results of zorpolcore.
enum OrpolCoreResult : int32_t {
  ORP_OK = 0,
  ORP_NORESULT = 1,   // no result storage
  ORP_NEGWEIGHT = 2,  // a negative weight
  ORP_DEGENERATE = 3, // no points, all weights 0, or a degree whose norm vanishes
  ORP_STOPPED = 4,    // BREAK or an end signal stopped it
};

// The n x (k+1) values, row by row, of the polynomials orthonormal under
// sum w_i f(x_i) g(x_i), by the three-term recurrence over the points
// centred on their plain mean; k = 0 asks for min(n, 20) - 1. Degrees the
// points of positive weight do not support are columns of 0. work holds n
// doubles.
int32_t zorpolcore(const double* x, int32_t n, int64_t k, const double* w, double* work, double* result);
