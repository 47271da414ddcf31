// The error half of the listings: the reports of a failed statement and a
// failed operation, the module traceback and SHOW MODNAMES.
#pragma once

#include <cstdint>

struct ModuleRec;
struct StmtRec;

// Reports the pending status of a failed statement: its message where one
// is due, the statement's position and the traceback.
void qorstmterror();
// Reports a failed operation: the message of its code, the operation, its
// arguments' values, the statement and the traceback. Nothing for 102.
void qoroperror();
// The chain of module calls that led to statement s of module m (null:
// the current module); quiet leaves out the module's own line.
void qortraceback(ModuleRec* m, StmtRec* s, int32_t quiet);
// SHOW MODNAMES: the names of the global scope and of every module scope.
void qorshownamesall();
