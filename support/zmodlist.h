// The step's list of module records, kept in definition order, with an
// index by name so that finding a module takes constant time however many
// the step defines.
#pragma once

struct CoreState;
struct ModuleRec;

// Gives m an empty statement list and puts it at the end of the step's
// module list. The caller allocates m (zeroed) and names it; the name does
// not change afterwards.
void zmodlistappend(CoreState* cs, ModuleRec* m);

// The first module of the list named name32 (32 bytes, blank-padded), or null.
ModuleRec* zmodlistfind(const CoreState* cs, const char* name32);

// Frees the index at the end of the step (the records are the step's).
void zmodlistrelease(CoreState* cs);
