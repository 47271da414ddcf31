// The answers of a function module's entry to the host's two requests.
#pragma once

#include <cstdint>

#include "protocol/funcmodule.h"

// request MH_DESCRIBE: a FuncTableAnswer {count, table}; request
// MH_CALLBACKS: a CallbackAnswer with the count callbacks copied in order;
// any other request: null, nothing allocated. Both answers come from the
// host's answer pool and belong to the host. A refused allocation ends the
// step (hkAbort 1016).
void* zmodanswer(int32_t request, int32_t count, const FuncDesc* table, const ModuleFn* callbacks);
