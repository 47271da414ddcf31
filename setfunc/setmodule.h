// Entry of the set function module.
#pragma once

#include <cstdint>

#include "protocol/funcmodule.h"

// The eight functions of the module, in table order.
constexpr int32_t SET_FUNCTIONS = 8;
extern const FuncDesc SetFunctionTable[SET_FUNCTIONS];

// MH_DESCRIBE: the function table; MH_CALLBACKS: the callbacks; else null.
void* zsetmodhandler(int32_t request);
