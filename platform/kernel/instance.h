// The host instance (word 82 of the host block): owner objects, heaps,
// extensions, configuration values, the NLS object and its converters,
// and formatted UTF-16 output.
#pragma once

#include "host/hkinstance.h"

// The instance of the process, its entries filled.
HkInstance* hkInstanceGet();

// Encoding id of UTF-8, the session encoding of this host.
constexpr uint32_t HK_ENC_UTF8 = 20;

// Frees what the instance handed out during a step and was not released.
void hkInstanceStepEnd();
int32_t hkInstanceObjectsLive();

// The largest sized heap the instance makes (tests lower it; 0 restores it).
void hkInstanceHeapLimitSet(int64_t bytes);
