// EXECUTEFILE at the immediate level, for the executor.
#pragma once

struct CoreState;

// Reads the file that a top-level EXECUTEFILE recorded (the variables
// "exfiltmp" and "exfilcei") when no module "_EXECUTEFILE" is there to read
// it: leaves RC_EXECNOW in msgNo when the file's lines are pushed, else a
// failure status whose report is made or due.
void qorexecfilenow(CoreState* cs);
