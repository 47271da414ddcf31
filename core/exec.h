// The statement executor.
#pragma once

#include <cstdint>

// Executes the statements of the current module: 0, or an RC_ code
// (RC_ENDRUN ends the step).
int32_t qorexst();
