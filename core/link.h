// The linker: binds a module's gathered statements to symbols, builtins and
// modules before they run.
#pragma once

#include <cstdint>

struct ModuleRec;

// 0 when the statements linked; nonzero after linking errors.
int32_t qorresolve(ModuleRec* m);
