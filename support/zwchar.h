// Character classes of UTF-16 units.
#pragma once

#include <cstdint>

// 1 when the unit has the Unicode White_Space property, else 0. Uses the
// built-in ranges only, with or without a host.
int32_t zwisspace(uint32_t unit);
