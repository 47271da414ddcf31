// Storage catalogs, tables, lists, the R session and the statements built on
// them, as the step calls them. This core does not carry them; these
// entries answer in their place.
//
// What every step calls finds nothing to do and stays silent: no catalog is
// open, no R session runs, no table exists. A statement or builtin that a
// program calls answers with a numbered "not available" message and fails.
#pragma once

#include <cstdint>

struct CoreState;
struct OpRec;
struct SlistRec;
struct StmtRec;
struct ValueDesc;

// ---- Storage catalogs ----------------------------------------------------

// Loads module `name32` from the storage catalog (which 0) or the module
// library (any other value): 1 when that catalog is not open.
int32_t qormodload(const char* name32, int32_t which, int32_t quiet);
// Closing catalogs, STORE, LOAD and REMOVE: core/storage/storage.h.

// ---- The R session ----------------------------------------------------------

// Ends the R session, if one is active.
void qorrshutdown(CoreState* cs);
// 0 when the R session runs; a positive failure status otherwise.
int32_t qorrensure(CoreState* cs);
// Resets the R-related host attributes and clears rFlag.
void qorrattrreset();
// Runs the lines of an R block (UTF-16 text) in the R session; the host
// events of the run are gathered in `events`. 0, or nonzero when R failed.
struct SubmitLine;
int32_t qorrrunlines(CoreState* cs, const char16_t* text, const SubmitLine* lines, int32_t count,
                     void* events);

// ---- Statements and handlers that a program calls --------------------------

// Statement routines: they leave the pending status in msgNo. PRINT and
// RESET are printing's own (core/print/print_block.h).
void qorprintitems(SlistRec* first);
void qorshow(StmtRec* s);
void qorreset(StmtRec* s);
int32_t qorpackage(SlistRec* first);
// Prints one value as a PRINT item does (core service entry 43).
void qorprintlist(ValueDesc* v);

// Issues the numbered note that `what` is not available; the callers fail.
void qornotavailable(const char* what);
