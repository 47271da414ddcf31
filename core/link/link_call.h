// The linker's resolution of the callee of CALL and RUN statements.
#pragma once

struct CoreState;
struct StmtRec;

// Decides whether s calls a builtin routine (it stays a CALL, with one call
// operation appended) or a user module (it becomes a RUN whose target is
// the module record, made empty when the module is not defined yet).
void qorlinkcallee(CoreState* cs, StmtRec* s);
