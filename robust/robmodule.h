// Entry of the robust regression and covariance module.
#pragma once

#include <cstdint>

void* zrobmodhandler(int32_t request);
