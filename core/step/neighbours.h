// Storage catalogs, tables, lists, the R session and the statements built on
// them, as the step calls them. This core does not carry them; these
// entries answer in their place.
//
// What every step calls finds nothing to do and stays silent: no catalog is
// open, no R session runs, no table exists. A statement or builtin that a
// program calls answers with a numbered "not available" message and fails.
#pragma once

#include <cstdint>

#include "core/rbridge/rbridge.h"

struct CoreState;
struct OpRec;
struct SlistRec;
struct StmtRec;
struct ValueDesc;

// ---- Storage catalogs ----------------------------------------------------

// Loads module `name32` from the storage catalog (which 0) or the module
// library (any other value): 0 loaded (or, while a link runs, its record
// made), 1 when that catalog is not open or has no such entry; other
// results after their message (core/storage/module_stream.cpp).
int32_t qormodload(const char* name32, int32_t which, int32_t quiet);
// Closing catalogs, STORE, LOAD and REMOVE: core/storage/storage.h.

// ---- The R session: core/rbridge/rbridge.h ------------------------------------

// ---- Statements and handlers that a program calls --------------------------

// Statement routines: they leave the pending status in msgNo. PRINT and
// RESET are printing's own (core/print/print_block.h).
void qorprintitems(SlistRec* first);
void qorreset(StmtRec* s);
int32_t qorpackage(SlistRec* first);
// Prints one value as a PRINT item does (core service entry 43).
void qorprintlist(ValueDesc* v);

// Issues the numbered note that `what` is not available; the callers fail.
void qornotavailable(const char* what);
