// SHOW: what the running step holds, section by section.
#pragma once

#include <cstdint>

struct DsModuleState;
struct ShowFileState;
struct ShowWinState;
struct StmtRec;
struct ValueDesc;

// Runs one SHOW statement over its items; failures are left in msgNo.
void qorshow(StmtRec* s);
// The report of the RESET settings.
void qorshowoptions();
// The module report and the paused-module lines.
void qorshowmodules();
// The symbol table of the current scope: all = 0 lists the symbols that hold
// something, all = 1 every symbol.
void qorshownames(int32_t all);
// One line of that table for a name column of `width`.
void qorshownameline(ValueDesc* v, int32_t width);
// The open data set, open file and window reports over the states of the
// modules that keep them (null: nothing open).
void qorshowdatasets(const DsModuleState* st);
void qorshowfiles(const ShowFileState* st);
void qorshowwindows(const ShowWinState* st);
// True when the host option GENERIC hides values that differ between systems.
bool qorshowgenericon();
