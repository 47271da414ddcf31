// Reductions of numeric arrays to one number: MAX, MIN, RANGE, SSQ, SUM and
// PROD, shared by the core's handlers and the external matrix library, so
// that an offloaded reduction gives the handler's result bit for bit.
//
// Elements whose exponent field is all ones (every missing value, NaN and
// both infinities) are skipped. Sums and products accumulate in double
// precision in the order the arrays are given, each array in order.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>

enum ZReduceKind : int32_t {
  ZRED_MAX = 0,
  ZRED_MIN = 1,
  ZRED_RANGE = 2,
  ZRED_SSQ = 3,
  ZRED_SUM = 4,
  ZRED_PROD = 5,
};

// The running state of a reduction over one or more arrays.
struct ZReduceAcc {
  double hi = -DBL_MAX;  // MAX and RANGE start below every element
  double lo = DBL_MAX;   // MIN and RANGE
  double sum = 0.0;      // SUM and SSQ
  double prod = 1.0;     // PROD
  bool used = false;     // PROD: an element was multiplied in
};

inline bool zreduceskip(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// Adds the n elements of x to the reduction.
inline void zreduceadd(ZReduceKind kind, ZReduceAcc& a, const double* x, int64_t n) {
  switch (kind) {
    case ZRED_MAX: {
      double hi = a.hi;
      for (int64_t i = 0; i < n; ++i) {
        if (!zreduceskip(x[i]) && x[i] > hi) hi = x[i];
      }
      a.hi = hi;
      break;
    }
    case ZRED_MIN: {
      double lo = a.lo;
      for (int64_t i = 0; i < n; ++i) {
        if (!zreduceskip(x[i]) && x[i] < lo) lo = x[i];
      }
      a.lo = lo;
      break;
    }
    case ZRED_RANGE: {
      double hi = a.hi;
      double lo = a.lo;
      for (int64_t i = 0; i < n; ++i) {
        if (zreduceskip(x[i])) continue;
        if (x[i] > hi) hi = x[i];
        if (x[i] < lo) lo = x[i];
      }
      a.hi = hi;
      a.lo = lo;
      break;
    }
    case ZRED_SSQ: {
      double s = a.sum;
      for (int64_t i = 0; i < n; ++i) {
        if (!zreduceskip(x[i])) s += x[i] * x[i];
      }
      a.sum = s;
      break;
    }
    case ZRED_SUM: {
      double s = a.sum;
      for (int64_t i = 0; i < n; ++i) {
        if (!zreduceskip(x[i])) s += x[i];
      }
      a.sum = s;
      break;
    }
    case ZRED_PROD: {
      double p = a.prod;
      bool used = a.used;
      for (int64_t i = 0; i < n; ++i) {
        if (zreduceskip(x[i])) continue;
        p *= x[i];
        used = true;
      }
      a.prod = p;
      a.used = used;
      break;
    }
  }
}

// The result of the reduction; `missing` stands for "no element used" where
// the reduction has no neutral value (RANGE, PROD).
inline double zreduceresult(ZReduceKind kind, const ZReduceAcc& a, double missing) {
  switch (kind) {
    case ZRED_MAX: return a.hi;
    case ZRED_MIN: return a.lo;
    case ZRED_RANGE: return a.lo == DBL_MAX ? missing : a.hi - a.lo;
    case ZRED_SSQ:
    case ZRED_SUM: return a.sum;
    case ZRED_PROD: return a.used ? a.prod : missing;
  }
  return missing;
}
