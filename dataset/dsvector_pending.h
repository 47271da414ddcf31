// The data set module's vector while its statements are not built.
#pragma once

#include <cstdint>

// Registers it with the host.
int32_t qordsvectorpending();
