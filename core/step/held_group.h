// The statements that the immediate level gathers before it links and runs
// them: usually one statement, but an IF at DO depth 0 is held until two
// more statements have arrived (room for its ELSE), and the statements held
// with it are linked and run with it as one group.
#pragma once

#include <cstdint>

#include "protocol/compiled.h"
#include "protocol/corestate.h"

// The units of the gathered statements: each is what one statement read at
// DO depth 0 added (a DO group counts from its DO to its END).
struct QorHeldUnit {
  QorHeldUnit* next;
  StmtRec* first;
  bool failed;  // a statement of the unit failed to link
};

struct QorHeldUnits {
  QorHeldUnit* head = nullptr;
  QorHeldUnit** tail = &head;
  const ModuleRec* module = nullptr;  // whose statements the units are
  int32_t count = 0;

  // Records a unit of module m that begins at first; units of another
  // module are forgotten first.
  void add(const ModuleRec* m, StmtRec* first);
  void clear();
};

// Appends the list that begins at first to module m's statements.
void qorstmtappend(ModuleRec* m, StmtRec* first);

// Links the gathered statements of the current module and runs them (unless
// do-not-run is in force), then frees them; returns the run's result or 0.
// A group of several units is linked as one; when that fails, each unit
// that linked is linked alone, as it would be at the immediate level, and
// runs; when a statement of the group fails at run time, the units after
// its own still run, at the level that the failure leaves current.
int32_t qorrungathered(CoreState* cs, QorHeldUnits* units);
