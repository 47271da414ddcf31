// The step runner: runs one procedure step of the language core.
//
// It loads the core by name as the host does (mcn_main with the host block
// and the module's token), calls the entry of its ModuleBlock (kind
// MK_PROCEDURE), catches the step's end (HkStepAbort from hkAbort), runs the
// termination callback exactly once, and unloads every module.
#pragma once

#include <cstdint>

using HkProcEntry = int32_t (*)();

// Runs a step of the procedure module `name` ("vyxqkr"); returns its end
// code (hkAbort's code; the entry's result when it returns normally).
int32_t hkStepRun(const char* name);

// Runs a step whose procedure entry is `entry` (tests).
int32_t hkStepRunEntry(HkProcEntry entry);

// Exit statuses of qor.
enum HkExitStatus : int {
  HK_EXIT_OK = 0,       // the step ended without an ERROR line (warnings and
                        // notes do not count: end codes 0 and 4)
  HK_EXIT_ERRORS = 1,   // the step wrote an ERROR line (syntax, link, run time,
                        // a host status), or ended as failed (end code 1012:
                        // ABORT, a statement that ended the step early)
  HK_EXIT_USAGE = 2,    // a bad command line or an input file that cannot be read
  HK_EXIT_HALTED = 3,   // the step was halted by BREAK
  HK_EXIT_ABORTED = 4,  // any other end: out of memory, internal error, no core
};

// The exit status of a step that ended with `endCode` after writing
// `errorLines` lines of kind ERROR to the log.
int hkExitStatus(int32_t endCode, int64_t errorLines = 0);
