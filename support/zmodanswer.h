// The answers of a function module's entry: its descriptor table
// (MH_DESCRIBE) and its callback vector (MH_CALLBACKS), in blocks of the
// host's answer pool that the host owns and frees.
#pragma once

#include <cstdint>

#include "protocol/funcmodule.h"

// Request 1: a FuncTableAnswer holding count and table. Request 2: a
// CallbackAnswer holding the count callbacks in order. Any other request:
// null, nothing allocated. A refused block ends the step (hkAbort 1016).
void* zmodanswer(int32_t request, uint32_t count, const FuncDesc* table, const ModuleFn* callbacks);
