// Entry of the parser-action module and the operations of its vector.
#pragma once

#include <cstdint>

struct ModuleRec;
struct OpRec;
struct ParseToken;
struct SemRecord;
struct StmtRec;

// Registers the parser vector and makes the step's ParserState.
int32_t qorsementry();

int32_t qorsemunreg();
// The engine calls it as its SemActionFn: (context, ParseToken*, SemRecord*),
// so it has that type; the vector's entry holds it as untyped words.
void qorsemaction(void* context, const ParseToken* token, const SemRecord* action);
ModuleRec* qorsemmodfind(const char* name32);
int32_t qorsemmodfree(ModuleRec* m);
OpRec* qorsemopnew(int32_t n);
StmtRec* qorsemstmtnew();
int32_t qorsemmodstart(const char* name, ModuleRec** out);
