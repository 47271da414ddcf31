// A whole procedure step for the fuzz targets: the program is parsed,
// linked and run by the instrumented deliverables of the fuzz build, with a
// small memory and time budget and no file or R access beyond a scratch
// directory.
#pragma once

#include <string>

// Prepares the host once, from LLVMFuzzerInitialize: the scratch directory,
// the modules, and the file-system confinement (writes only beneath the
// scratch directory and the fuzzer's own corpus and artifact directories).
void fuzzStepInit(int* argc, char*** argv);

// The WORK library's directory, emptied before each step; a target stages
// files there before it runs a step.
const std::string& fuzzWorkDir();

// Empties the WORK library's directory.
void fuzzWorkClear();

// Runs the program as one step and returns its end code. The output and
// the log are discarded.
int fuzzStepRun(const std::string& program);
