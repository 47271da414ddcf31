// Entry of the parser-action module.
#pragma once

#include <cstdint>

int32_t qorsementry();
