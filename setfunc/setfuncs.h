// The callbacks of the set-function module and the routines they share.
#pragma once

#include <cstdint>

struct ValueDesc;

// UNION, UNIQUE and XSECT take at most this many arguments.
constexpr int32_t SET_MAX_ARGS = 15;

// ModuleFn callbacks: args[0 .. *nargs-1] are the inputs; results are
// outputs 1 (and 2 for TABULATE).
int32_t zsetdif(ValueDesc** args, int32_t* nargs);
int32_t zsetunion(ValueDesc** args, int32_t* nargs);
int32_t zsetxsect(ValueDesc** args, int32_t* nargs);
int32_t zsetcountuniq(ValueDesc** args, int32_t* nargs);
int32_t zsetbin(ValueDesc** args, int32_t* nargs);
int32_t zsetelement(ValueDesc** args, int32_t* nargs);
int32_t zsettabulate(ValueDesc** args, int32_t* nargs);

// The counting step of COUNTUNIQUE: mode 0 the whole matrix (one count),
// 1 each row, 2 each column. value has elements. An RC_ code.
int32_t zsetcountby(ValueDesc* value, int32_t mode, double* counts);

// BIN's lookup: out[i] is the bin (1 .. ncuts - 1) of x[i] among the
// ascending cut points, or the missing value; method 0 LEFT, 1 RIGHT. A
// first cut point of -1.7976931348623157e308 or a last one of
// +1.7976931348623157e308 is an open end.
void zsetbinfind(const double* x, int32_t n, const double* cuts, int32_t ncuts, int32_t method,
                 double* out);

// The smallest and largest non-special values: RC_BADVALUE when every
// value is special (or n is 0), else RC_OK.
int32_t zsetcutcheck(const double* values, int32_t n, double* min, double* max);
