// The step's list of module records, kept in definition order.
#pragma once

struct CoreState;
struct ModuleRec;

// Gives m an empty statement list and puts it at the end of the step's
// module list. The caller allocates m (zeroed) and names it.
void zmodlistappend(CoreState* cs, ModuleRec* m);
