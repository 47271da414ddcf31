// The host of the process: its host block, filled once, and the resources
// of one procedure step (the task, the step's pools).
#pragma once

#include "host/hostblock.h"

// Installs every service and fills the host block; safe to call again.
HostBlock* hkHostInit();

// Makes the task and the pools of a new step.
void hkStepBegin();
// Frees everything the step left: modules, objects, extensions, pools.
void hkStepEnd();
