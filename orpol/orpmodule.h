// Entry of the orthogonal polynomial module.
#pragma once

#include <cstdint>

#include "protocol/funcmodule.h"

// The module's one function, ORPOL.
extern const FuncDesc OrpolFunctionTable[1];

// MH_DESCRIBE: the function table; MH_CALLBACKS: the callback; else null.
void* zorpmodhandler(int32_t request);
