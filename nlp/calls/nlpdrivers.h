// The call drivers of the thirteen optimization calls.
#pragma once

#include <cstdint>

#include "protocol/value.h"

// Common drivers, called by the call entries with the argument count.
int32_t znlpdrvgrad(ValueDesc** args, int32_t nargs, int32_t form);    // 0 NLPCG, 1 NLPQN, 3 NLPDD
int32_t znlpdrvnewton(ValueDesc** args, int32_t nargs, int32_t form);  // 0 NLPTR, 1 NLPNRA, 2 NLPNRR
int32_t znlpdrvlsq(ValueDesc** args, int32_t nargs, int32_t form);     // 1 NLPLM, 2 NLPHQN

// Drivers that are the calls' own callbacks.
int32_t znlpfdd(ValueDesc** args, int32_t* nargs);
int32_t znlpfea(ValueDesc** args, int32_t* nargs);
int32_t znlpqua(ValueDesc** args, int32_t* nargs);
int32_t znlpnms(ValueDesc** args, int32_t* nargs);
int32_t znlpvmc(ValueDesc** args, int32_t* nargs);
