// Entry of the set function module.
#pragma once

#include <cstdint>

void* zsetmodhandler(int32_t request);
