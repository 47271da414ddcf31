// The statement modules, loaded by name the first time a statement of
// theirs runs and kept for the step: the data set module (its statements
// and builtins), the window module (WINDOW, DISPLAY) and the file module
// (INFILE, INPUT, FILE, PUT, CLOSEFILE). The argument is not used.
#pragma once

#include <cstdint>

// 1 loaded; 0 after (178,71), the host's status report and status 1000.
int32_t qordsmodload(int32_t unused);
int32_t qorwinmodload(int32_t unused);
int32_t qorfilemodload(int32_t unused);
