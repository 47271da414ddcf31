// Entry of the robust regression and covariance module.
#pragma once

#include <cstdint>

#include "protocol/funcmodule.h"

// MAD, LMS, LTS, MVE and MCD, in table and callback order.
constexpr int32_t ROB_FUNCTIONS = 5;
extern const FuncDesc RobustFunctionTable[ROB_FUNCTIONS];

// MH_DESCRIBE: the function table; MH_CALLBACKS: the callbacks; else null.
void* zrobmodhandler(int32_t request);
