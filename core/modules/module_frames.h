// What every call of a user module shares: its parameter count, the scope
// it runs in and its hidden argument symbols. They are found at the first
// call and kept, one record per module, until the module's statements or
// symbols are freed (a new definition, FREE MODULE=, a failed definition).
// A module never runs twice at once (a second call of a running module is
// refused), so one record serves every call.
#pragma once

#include <cstdint>

struct CoreState;
struct ModuleRec;
struct StmtRec;
struct ValueDesc;

struct ModuleFrame {
  ModuleRec* module;
  StmtRec* start;      // the definition the record was made for
  ValueDesc** scope;   // the root cell the module runs in
  int32_t params;      // parameters (START items that are not GLOBAL)
  uint8_t foldNames;   // the name order the hidden symbols were found under
  ValueDesc** hidden;  // params cells: the symbol "#" + parameter name, once found
  void** blocks;       // params cells: a hidden symbol's data block between calls
};

// The record of m's current definition, made when m has none or its
// definition changed since.
ModuleFrame* qormodframe(CoreState* cs, ModuleRec* m);
// Forgets m's record; called before m's statements or symbols are freed.
void qormodframedrop(ModuleRec* m);
// At the exit of the frame's module, before its locals are released: the
// hidden symbols' data blocks go to the frame for the next call, leaving
// the symbols as empty as the release would.
void qormodframekeep(ModuleFrame* frame);
