// The two DispatchTables and the kernel table of the element functions.
#pragma once

#include <cstdint>

#include "protocol/opcodes.h"

struct CoreState;

// Builds the offload rules, both DispatchTables and the kernel table at step
// start. A refused table allocation ends the step after (178,1).
void qordispatchinit(CoreState* cs);

// The handler the tables hold for a code: of the numeric table, or of the
// character table.
QorHandler* qordispatchhandler(int32_t code, bool numeric);
