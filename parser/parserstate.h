// The parser module's per-step state and the routines its actions share.
//
// One ParserState lives for the step (host pool, held in the CoreState's
// parserState). It holds the expression being compiled (an operator stack
// and a finished operation list), the matrix literal under construction, the
// WHERE clause being built and the statement attribute of the next item.
#pragma once

#include <cstdint>

#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/stmtblocks.h"

// The matrix literal under construction. Sizes are 64-bit so that repeat
// factors and long strings cannot wrap; what does not fit a value is refused.
struct LiteralFields {
  int64_t repeat;      // times the next element is entered (1 by default)
  int32_t rows;        // completed rows
  int32_t cols;        // elements per row, 0 until the first row is complete
  char type;           // ' ' not yet known, 'n' numeric, 'c' character
  int64_t elemLen;     // 8 for numeric literals, the longest string so far
  int64_t blankCount;  // blank elements added for unnamed list items
  int64_t count;       // elements gathered
  int64_t capacity;    // buffer size: elements (numeric) or bytes (character)
  int64_t used;        // bytes of the buffer in use (character)
  int32_t missing;     // a numeric element is a missing value
  void* buffer;        // core work memory with the gathered elements
};

// Saved literal fields of an enclosing literal (list constructor names).
struct LiteralState {
  LiteralFields fields;
  LiteralState* below;
};

// ParserState::flags
enum : uint64_t {
  PS_ROWCHECK = 0x1,    // a row separator of a matrix literal is checked
  PS_SKIPBODY = 0x2,    // the body of a module on the pause stack is skipped
};

// Capacity of the temporary-name buffer: the length byte, "#TEM" and up to
// ten digits, so numbers past 9999 stay distinct.
constexpr int32_t SEM_TEMPNAME_BYTES = 16;

struct ParserState {
  uint8_t negSign;         // NEGSI seen; applied to the next numeric literal
  char* tempName;          // length byte, then "#TEMnnnn"
  ValueDesc* tempValue;    // value slot given to each new temporary
  OpRec* stack;            // top of the operator stack, linked through next
  OpRec* finished;         // finished operations of the current expression
  OpRec** finishedTail;    // where the next finished operation is linked
  int32_t litCounter;      // "*LIT" names over the step
  int32_t tempCounter;     // "#TEM" names of the statement
  LiteralFields lit;
  LiteralState* litStack;
  WhereNode* whereNode;
  WhereNode* whereGroup;
  int32_t whereCount;
  int32_t stmtAttr;        // STSET value for the next item
  uint8_t prevLabel[40];   // i16 length, then the text of the previous label
  uint64_t flags;
  uint8_t unitIsFinish;    // the statement unit being parsed began with FINISH
};

// One call of a semantic action.
struct SemCall {
  CoreState* cs;
  ParserState* ps;
  void* tok;               // the engine's token record (the lookahead)
  int16_t action;
  int16_t nargs;
  const int16_t* args;
  int16_t arg(int i) const { return i < nargs ? args[i] : 0; }
};

using SemHandlerFn = void(SemCall& c);

// ---- Names -------------------------------------------------------------------

// A new length-prefixed copy of n characters (n is cut to 255).
char* qorsemnamenew(const char* text, int32_t n);
// A copy of a length-prefixed name; null for null.
char* qorsemnamecopy(const char* name);
void qorsemnamefree(char* name);
inline int32_t qorsemnamelen(const char* name) {
  return name != nullptr ? static_cast<uint8_t>(name[0]) : 0;
}

// ---- Records -------------------------------------------------------------------

StmtRec* qorsemstmtnew();
OpRec* qorsemopnew(int32_t n);
OpRec* qorsemopgrow(OpRec* op);

// Releases a statement that was never linked into a module: its operations,
// items and blocks.
void qorsemstmtdrop(StmtRec* s);

// Releases an operator-stack entry: the record and the names and literal
// values its slots still own.
void qorsemopdrop(OpRec* e);
// Releases operations that were never handed to a statement: their
// result names too, which the core's release leaves alone.
void qorsemoplistdrop(OpRec* first);
// Releases a literal value made by LTEND: data, name and descriptor.
void qorsemlitfree(ValueDesc* v);

// ---- Expressions (exprcompile.cpp) -----------------------------------------------

void qorsemtempname(ParserState* ps);
// Frees what is left of an expression: the stack and the finished list.
void qorsemexprclear(ParserState* ps);
// Pushes a new operand entry (role 0) whose slot 1 holds name and value.
OpRec* qorsempushoperand(ParserState* ps, char* name, ValueDesc* value, int32_t srcPos);

// ---- Literals (literals.cpp) ------------------------------------------------------

void qorsemlitclear(ParserState* ps);

// ---- Module list (modulelist.cpp) -----------------------------------------------

// True when m is a paused module or a caller of one (the pause stack).
bool qorsemonpausestack(CoreState* cs, const ModuleRec* m);
ModuleRec* qorsemmodlookup(CoreState* cs, const char* name32);
ModuleRec* qorsemmodappend(CoreState* cs, const char* name32);
void qorsemmodreset(ModuleRec* m, const char* name32);
// The module name of a START or FINISH ref: "MAIN" when blank.
void qorsemmodname(const char* ref, char* name32);
bool qorsemistoplevel(const ModuleRec* m);
bool qorsemhasfinish(const ModuleRec* m);

// The actions of the statement handlers, by file.
SemHandlerFn qorsemSTMT, qorsemSTEND, qorsemSTREF, qorsemSTARG, qorsemSTLST, qorsemSTOP,
    qorsemDOOP, qorsemFLIST, qorsemSTSET, qorsemSPECL, qorsemDSOPT, qorsemPUSHN, qorsemSUBST,
    qorsemPRSTA, qorsemPRSTO, qorsemRONLY, qorsemADDAR;
SemHandlerFn qorsemS;
SemHandlerFn qorsemOPINI, qorsemOPNAM, qorsemOP, qorsemOPGEN, qorsemOPFUN, qorsemSBEXP,
    qorsemSBARG, qorsemSBADJ;
SemHandlerFn qorsemNEGSI, qorsemLTCHR20, qorsemLTNM1, qorsemLTINT, qorsemLTNUM, qorsemLTCHR24,
    qorsemLTCOM, qorsemLTEND, qorsemLITRP, qorsemLITPE, qorsemLITPO40, qorsemLITPU,
    qorsemLITPO42, qorsemLITNU;

// Ends the skipped body of a paused module's redefinition (STEND of FINISH).
void qorsemskipend(SemCall& c);
