// Entry of the language core: the host runs it once per procedure step.
#pragma once

#include <cstdint>

struct CoreState;

// Runs one procedure step: makes the CoreState, registers the core, loads
// the parser module, initialises the step and runs its statements; ends
// through qorstop.
int32_t qorprocentry();
// Makes the task's procedure record (the first thing a step does).
void qorprocrecinit();
// Reads the naming options VALIDVARNAME and VALIDMEMNAME into the rules.
void qornamerules(CoreState* cs);
