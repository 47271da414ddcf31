// What the executor's files share: the control transfers that several
// statement kinds make.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/exec/exec.h"
#include "protocol/compiled.h"

// The immediate level: the top-level module and the pause records.
inline bool qorexisimmed(const ModuleRec* m) {
  return m == nullptr || std::memcmp(m->name, "immed   ", 8) == 0;
}

// True when a module up the caller chain of m runs a call frame.
bool qorexframeabove(const ModuleRec* m);
// The call frame through which module m was called (its caller's active
// call, when that frame runs m), or null.
ModuleCall* qorexframeof(const ModuleRec* m);
// Frame mode: the run of the frame's module ends with `status` for the
// frame; the modules entered since the frame started are left.
void qorexframehandover(ExecState& ex, int16_t status);

// Pauses: the current module is suspended and the statement loop reads
// statements at the immediate level until RESUME; `current` and `next` are
// recorded for it.
void qorexpause(ExecState& ex, StmtRec* current, StmtRec* next);
// RESUME: pops the top pause record into the free list and gives its
// caller back the DO DATA loops it had open.
void qorexpausepop(CoreState* cs);
// Ends the run of every module and pause back to the top level (STOP, ABORT).
void qorexunwind(ExecState& ex);
// Leaves the current module (qormodexit), and makes sure its caller becomes
// current.
void qorexleave(ExecState& ex);
// The statement list ran out: the module returns to its caller, or the run ends.
void qorexendoflist(ExecState& ex);
// STOP and ABORT show their item first.
void qorexprintitem(const StmtRec* s);
// A statement whose failure ends the step (a failed STORE, a data set left
// unusable, a failed PRINT, a module a catalog cannot give): the run ends
// there with a note that says so, and the step ends as failed.
void qorexendstep(ExecState& ex, const StmtRec* s);
// A data result of a data-reading statement: a nonzero one ends the
// innermost DO DATA loop.
void qorexdataresult(ExecState& ex, int32_t result);

// DO loops (exec_loops.cpp).
void qorexdo(ExecState& ex, StmtRec* s);
void qorexloopend(ExecState& ex, StmtRec* s);
void qorexloopleave(ExecState& ex, StmtRec* s);

// The other statement kinds the executor runs itself (exec_stmts.cpp).
void qorexfree(ExecState& ex, StmtRec* s);
void qorexpausestmt(ExecState& ex, StmtRec* s);
void qorexresume(ExecState& ex, StmtRec* s);
void qorexreturn(ExecState& ex, StmtRec* s);
void qorexfinish(ExecState& ex, StmtRec* s);
// A statement of a statement module (stmt_modules.cpp).
void qorexstmtmodule(ExecState& ex, StmtRec* s);
