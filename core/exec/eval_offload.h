// Running an operation in the external matrix library instead of its handler.
#pragma once

#include <cstdint>

struct CoreState;
struct OpRec;
struct OffloadPlan;

// Registers the operation's inputs, results and named outputs with the
// library, runs the plan's function and fetches everything back; the
// result code becomes the pending status.
void qorevaloffload(CoreState* cs, OpRec* op, const OffloadPlan& plan);
