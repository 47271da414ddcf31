// Entry of the data set module.
#pragma once

#include <cstdint>

int32_t qordsentry();
