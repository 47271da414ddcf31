// Small helpers that the linker, typing and call resolution share.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/hkcall.h"
#include "protocol/compiled.h"
#include "protocol/servicevector.h"

struct CoreState;

// The parser module's record factories (parser vector entries 4 and 5).
inline OpRec* qorlinkopnew(int32_t n) {
  return hkCall<QorSemOpNewFn>(HK_VEC_PARSER, svcslot(PSV_SEMOPNEW), n);
}
StmtRec* qorlinkstmtnew();

// A new length-prefixed name of n characters (step memory).
char* qorlinkname(const char* text, int32_t n);
// A copy of a length-prefixed name, or null.
char* qorlinknamecopy(const char* name);
// Frees a length-prefixed name.
void qorlinknamefree(char* name);

// The symbol of a length-prefixed name in the current scope, made when
// absent; null for names that are never symbols (literals, markers).
ValueDesc* qorlinksym(const char* name);

// 32-byte names as text for the host's %s conversions.
struct QorName33 {
  char text[33];
  explicit QorName33(const char* name32) {
    std::memcpy(text, name32, 32);
    text[32] = '\0';
  }
};

// The module of the module list whose 32-byte name is name32, or null.
ModuleRec* qorlinkmodfind(CoreState* cs, const char* name32);
// Appends a module record without statements to the module list.
ModuleRec* qorlinkmodnew(CoreState* cs, const char* name32, uint8_t isFunction);
// The parameters of a module: START items that are not GLOBAL.
int32_t qorlinkparamcount(const ModuleRec* m);
// The flag byte of parameter k (from 0) of a module's START, 0 without one.
uint8_t qorlinkparamflag(const ModuleRec* m, int32_t k);

// A copy of an argument that a call names more than once: a MOVE into the
// linker copy "#ARG" with the 4 digits of 1000 + n, typed alone. *name and
// *value are the MOVE's source and afterwards name the copy. Returns the
// head of the typed operations.
OpRec* qorlinkargcopy(char** name, ValueDesc** value, int32_t n);

// A statement's position as message arguments: line and column.
inline int32_t qorposline(int32_t p) { return p / 256; }
inline int32_t qorposcol(int32_t p) { return p % 256; }
