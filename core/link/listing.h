// Debug listings of compiled statements and operations, and the name and
// source position of an operation for error reports.
#pragma once

struct OpRec;
struct StmtRec;

// The operation's name: its own, or the callee's kept behind a "%" name.
const char* qoropname(const OpRec* op);

// Reports an operation: its name, its position and its argument names.
void qoropwhere(const OpRec* op);

// Lists one statement; with DEBUG its operations and items too.
void qorstmtlist(StmtRec* s);

// Writes the statement's position line to the log ("Statement at line L
// column C"), as run-time errors give it; the linker adds it to its errors.
void qorstmtwhere(const StmtRec* s);

// Lists the statements of the current module.
void qormodlist();
