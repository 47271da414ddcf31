// Registers the kernel's services (components 0, 1, 10, 47, 48, 164, 197,
// 206, 329, 335) in the host tables.
#pragma once

#include <cstdint>

void hkKernelInstall();

// The choice the user gave at the last BREAK question since the previous
// take (HK_BREAK_CANCEL, HK_BREAK_HALT or HK_BREAK_RESUME), or -1 when no
// question was answered. A waiting service asks it after the attention
// handler has returned, to learn whether the statement is to be cancelled.
constexpr int32_t HK_BREAK_CANCEL = 0;
constexpr int32_t HK_BREAK_HALT = 1;
constexpr int32_t HK_BREAK_RESUME = 2;
int32_t hkBreakAnswerTake();
