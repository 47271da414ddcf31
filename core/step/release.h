// Release of compiled statements, operations, items and module symbols.
//
// A statement owns its operations, items and block; an operation owns its
// CallBlock, the names of its argument slots, and its literal values; a
// module owns its statements and, when it has parameters, its own symbol
// tree. Everything goes back to the step pool.
#pragma once

#include <cstdint>

struct ModuleRec;
struct OpRec;
struct SlistRec;
struct StmtRec;
struct ValueDesc;

// Frees an operation; with freeLiterals its result and argument names and literal
// values go too, without it only the CallBlock and the record.
void qoropfree(OpRec* op, int32_t freeLiterals);
void qoroplistfree(OpRec* first, int32_t freeLiterals);
// Frees a list of items (SlistRec and FlistRec records).
void qorslistfree(SlistRec* first);
// Frees one statement with everything it owns.
void qorstmtfree(StmtRec* s);
// Releases every statement of the list that begins at first.
void qorstmtlistfree(StmtRec* first);
// Empties a module's statement list and frees the statements.
void qormodstmtfree(ModuleRec* m);
// Frees a module's own symbols (only a module whose START has parameters
// has its own tree).
void qormodsymfree(ModuleRec* m);
// Frees every node of a tree and clears its root cell.
void qornodetreefree(ValueDesc** root);
