// Registers the kernel's services (components 0, 1, 10, 47, 48, 164, 197,
// 206, 329, 335) in the host tables.
#pragma once

#include <cstdint>

void hkKernelInstall();

// The choices of the BREAK question, as hkBreakAnswer holds them after the
// attention handler has returned.
constexpr int32_t HK_BREAK_CANCEL = 0;
constexpr int32_t HK_BREAK_HALT = 1;
constexpr int32_t HK_BREAK_RESUME = 2;
