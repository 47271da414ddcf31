// The statement executor.
#pragma once

#include <cstdint>

// Executes the statements of the current module: 0, or an RC_ code
// (RC_ENDRUN ends the step).
int32_t qorexst();

// A statement of the retired kind 56: (177,155), and the statement stops
// with the pending status 1000.
void qorstmtretired();
