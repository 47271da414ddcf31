// Entry of the optimization module and its call table.
#pragma once

#include <cstdint>

#include "protocol/funcmodule.h"

// MH_DESCRIBE: the thirteen calls' descriptors; MH_CALLBACKS: their
// callbacks in the same order; any other request: null.
void* znlphandler(int32_t request);

// The thirteen descriptors (for tests).
const FuncDesc* znlpcalltable(uint32_t* count);

// The call entries that forward to a common driver.
int32_t znlpcg(ValueDesc** args, int32_t* nargs);
int32_t znlpqn(ValueDesc** args, int32_t* nargs);
int32_t znlpdd(ValueDesc** args, int32_t* nargs);
int32_t znlptr(ValueDesc** args, int32_t* nargs);
int32_t znlpnra(ValueDesc** args, int32_t* nargs);
int32_t znlpnrr(ValueDesc** args, int32_t* nargs);
int32_t znlplm(ValueDesc** args, int32_t* nargs);
int32_t znlphqn(ValueDesc** args, int32_t* nargs);
