// The internal-error report of the numerical kernels: a state that the
// kernel's inputs rule out (a corrupt map, an entry without a place in a
// factor's pattern). It raises the floating-point overflow exception, so
// that the statement ends through the core's math-error handler; when
// execution goes on it returns the missing value. The code names the kind
// of kernel (3 the sparse kernels, 12 the packed rotation update) and is
// not otherwise used.
#pragma once

#include <cstdint>

#include "host/hkfpe.h"
#include "protocol/value.h"

inline double zmisserr(int32_t code) {
  (void)code;
  hkRaiseException(HK_EXC_FLT_OVERFLOW);
  return zmissdot();
}
