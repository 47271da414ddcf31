// Entry of the orthogonal polynomial module.
#pragma once

#include <cstdint>

void* zorpmodhandler(int32_t request);
