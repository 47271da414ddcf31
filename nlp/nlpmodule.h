// Entry of the optimization module.
#pragma once

#include <cstdint>

void* znlphandler(int32_t request);
