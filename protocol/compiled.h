// The compiled form of statements: statement records, their items and
// operations, and the modules that hold them.
//
// The parser module builds these records, the linker completes them, the
// executor and the evaluator run them and the storage catalog writes them
// byte for byte (pointer fields 8 bytes little-endian, gaps zero). All come
// zero-filled from the step memory pool. Names in them are length-prefixed:
// one length byte, then the characters, in a block of their own. A name that
// begins with "*LIT" is a literal owned by the record; one that begins with
// "#" is a compiler temporary ("#TEM" and four digits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/value.h"

struct OpRec;
struct ModuleRec;
struct ModuleCall;

// Statement kinds (StmtRec::kind), written by the parser module and switched
// on by the executor. Kinds 48, 51, 53-55 and 57-62 are not produced.
enum StatementCode : uint8_t {
  STMT_EMPTY = 0,
  STMT_ASSIGN = 1,
  STMT_SUBASSIGN = 2,   // assignment into a subscript or list item; runs like 1
  STMT_IF = 3,
  STMT_DO = 4,          // group, DATA, iterative, WHILE, UNTIL
  STMT_CALL = 5,        // the linker turns a CALL of a user module into STMT_RUN
  STMT_GOTO = 6,
  STMT_LINK = 7,
  STMT_STOP = 8,
  STMT_RETURN = 9,
  STMT_ELSE = 10,
  STMT_END = 11,
  STMT_PRINT = 12,
  STMT_LABEL = 13,      // label record before a labelled statement
  STMT_ABORT = 14,
  STMT_FREE = 15,
  STMT_SETIN = 16,
  STMT_SETOUT = 17,
  STMT_CLOSE = 18,
  STMT_REMOVE = 19,
  STMT_STORE = 20,
  STMT_LOAD = 21,
  STMT_RESET = 22,
  STMT_SHOW = 23,
  STMT_START = 24,
  STMT_FINISH = 25,
  STMT_RUN = 26,
  STMT_PAUSE = 27,
  STMT_RESUME = 28,
  STMT_MATTRIB = 29,
  STMT_USE = 30,
  STMT_EDIT = 31,
  STMT_CREATE = 32,
  STMT_READ = 33,
  STMT_APPEND = 34,
  STMT_REPLACE = 35,
  STMT_FIND = 36,
  STMT_LIST = 37,
  STMT_DELETE = 38,
  STMT_SORT = 39,
  STMT_INFILE = 40,
  STMT_INPUT = 41,
  STMT_FILE = 42,
  STMT_PUT = 43,
  STMT_INDEX = 44,
  STMT_PURGE = 45,
  STMT_SAVE = 46,
  STMT_SUMMARY = 47,
  STMT_CLOSEFILE = 49,
  STMT_WINDOW = 50,
  STMT_DISPLAY = 52,
  STMT_RETIRED = 56,    // no keyword makes it
  STMT_SUBMIT = 63,
  STMT_PRINTNOW = 64,
  STMT_PACKAGE = 65,
  STMT_CONTINUE = 66,
  STMT_LEAVE = 67,
};

// Number of statement kinds: the executor's jump table runs from 0 to 67.
constexpr int STMT_KIND_COUNT = 68;

// ---- Statements ------------------------------------------------------------

struct SlistRec;

struct StmtRec {
  StmtRec* next;       // 0: next statement of the module
  char keyword[8];     // 8: blank-padded ("ASSIGN  ", "LABEL   ", ...)
  uint8_t kind;        // 16: StatementCode
  int32_t srcPos;      // 20: line*256+column, or -(offset*256+column)
  OpRec* ops;          // 24: operation list
  char* arg;           // 32: the statement's argument, length-prefixed ("*..." = literal)
  ValueDesc* argValue; // 40: its value
  SlistRec* items;     // 48: first SlistRec or FlistRec
  void* block;         // 56: DO: DoBlock (128); SUBMIT: 120-byte block; START: parameter flag bytes
  union {              // 64: set by the linker
    StmtRec* target;          // statement to continue with
    ModuleRec* targetModule;  // RUN: the called module
  };
  char ref[32];        // 72: blank-filled; target name of CALL, RUN, LINK, GOTO,
                       //     START and FINISH, or the label of a label record
};
static_assert(sizeof(StmtRec) == 104);
static_assert(offsetof(StmtRec, next) == 0);
static_assert(offsetof(StmtRec, keyword) == 8);
static_assert(offsetof(StmtRec, kind) == 16);
static_assert(offsetof(StmtRec, srcPos) == 20);
static_assert(offsetof(StmtRec, ops) == 24);
static_assert(offsetof(StmtRec, arg) == 32);
static_assert(offsetof(StmtRec, argValue) == 40);
static_assert(offsetof(StmtRec, items) == 48);
static_assert(offsetof(StmtRec, block) == 56);
static_assert(offsetof(StmtRec, target) == 64);
static_assert(offsetof(StmtRec, ref) == 72);

// SlistRec::num values that several modules test; 100 or more marks a FlistRec.
enum SlistNum : int16_t {
  SL_KEYWORD = 2,     // a keyword item (keyword CALL), an option name
  SL_VALUE = 4,       // a value item
  SL_EVALUATED = 5,   // an evaluated value item
  SL_FORMAT = 100,    // the item is an FlistRec
};

// An item of a statement.
struct SlistRec {
  SlistRec* next;      // 0
  int16_t num;         // 8: the item's role; >= SL_FORMAT: an FlistRec
  int16_t type;        // 10: statement attribute; option texts: length + 1; 1 marks GLOBAL names of START
  char* name;          // 16: length-prefixed
  union {              // 24
    ValueDesc* value;
    char* text;        // option items
  };
  void* word;          // 32: zero when made
};
static_assert(sizeof(SlistRec) == 40);
static_assert(offsetof(SlistRec, num) == 8);
static_assert(offsetof(SlistRec, type) == 10);
static_assert(offsetof(SlistRec, name) == 16);
static_assert(offsetof(SlistRec, value) == 24);
static_assert(offsetof(SlistRec, word) == 32);

// A format item (num 100).
struct FlistRec {
  SlistRec* next;      // 0: items of both kinds share one list
  int16_t num;         // 8: SL_FORMAT
  int16_t type;        // 10
  uint8_t gap12[4];
  int16_t width;       // 16
  int16_t decimals;    // 18
  uint8_t gap20[2];
  char fmtName[32];    // 22: blank-padded
  uint8_t gap54[2];
  uint32_t fmtRef;     // 56: format reference, passed unchanged to the host's formatting
  uint8_t gap60[20];
  char fmtText[43];    // 80: the whole format text, blank-padded
  uint8_t gap123[5];
};
static_assert(sizeof(FlistRec) == 128);
static_assert(offsetof(FlistRec, num) == 8);
static_assert(offsetof(FlistRec, type) == 10);
static_assert(offsetof(FlistRec, width) == 16);
static_assert(offsetof(FlistRec, decimals) == 18);
static_assert(offsetof(FlistRec, fmtName) == 22);
static_assert(offsetof(FlistRec, fmtRef) == 56);
static_assert(offsetof(FlistRec, fmtText) == 80);

// ---- Operations ------------------------------------------------------------

// An operand: a symbol, a temporary or a literal, and the value linking bound.
struct OperandSlot {
  char* name;          // length-prefixed; "#TEMnnnn", "*LITnnnn" or a symbol name
  ValueDesc* value;
};
static_assert(sizeof(OperandSlot) == 16);

// OpRec::role: the low four bits hold the parse role while the expression is
// built; linking adds BF_UNDEFOK 0x10 and BF_SKIPOK 0x20 (builtin flags).
enum OpRole : int32_t {
  OPROLE_MASK = 0x0F,
  OPROLE_FUNCALL = 4,     // a function call in an expression
  OPROLE_CALLSTMT = 5,    // the operation the linker makes for a CALL statement
  OPROLE_SUBTARGET = 6,   // a subscripted assignment target
  OPROLE_ITEMTARGET = 8,  // a list item assignment target
};

// OpRec::optype bits besides the OpKindMask bits.
enum OpTypeBit : uint32_t {
  OPT_KEEPTEMPS = 0x4,        // keep the argument temporaries after the operation
  OPT_STORED = 0x80,          // the record came from a storage catalog
  OPT_DEFAULTMOVE = 0x1000,   // MOVE of a parameter's default value
};

// An operation: 80 header bytes, then `capacity` operand slots, results
// first (slots 0 .. nres-1), then the arguments.
struct OpRec {
  OpRec* next;         // 0
  int32_t moveArg;     // 8: 0, or the argument (1 or 2) whose storage became the first result
  uint32_t optype;     // 12: flag word (OpKindMask bits, OpTypeBit)
  int32_t rule;        // 16: offload rule number, 0 none
  int32_t srcPos;      // 20: as StmtRec::srcPos; 0 = the statement's position
  int32_t nres;        // 24
  int32_t narg;        // 28
  int32_t role;        // 32: OpRole
  int32_t capacity;    // 36: number of operand slots
  int32_t extraSlots;  // 40: placeholder slots that function-call resolution asks for
  int16_t code;        // 44: OpCode
  uint8_t gap46[2];
  char name[32];       // 48: blank-padded; for OP_HOSTFUNC, OP_MODFUNC and
                       //     OP_USERFUNC "%" first and the callee in bytes 8-15
  OperandSlot slots[]; // 80
};
static_assert(sizeof(OpRec) == 80);
static_assert(offsetof(OpRec, moveArg) == 8);
static_assert(offsetof(OpRec, optype) == 12);
static_assert(offsetof(OpRec, rule) == 16);
static_assert(offsetof(OpRec, srcPos) == 20);
static_assert(offsetof(OpRec, nres) == 24);
static_assert(offsetof(OpRec, narg) == 28);
static_assert(offsetof(OpRec, role) == 32);
static_assert(offsetof(OpRec, capacity) == 36);
static_assert(offsetof(OpRec, extraSlots) == 40);
static_assert(offsetof(OpRec, code) == 44);
static_assert(offsetof(OpRec, name) == 48);
static_assert(offsetof(OpRec, slots) == 80);

// Bytes of an OpRec with room for `capacity` operand slots.
constexpr size_t qoroprecbytes(int32_t capacity) {
  return sizeof(OpRec) + sizeof(OperandSlot) * static_cast<size_t>(capacity);
}

// Result slot i (0-based) and argument slot k (1-based) of an operation.
inline OperandSlot& qoropres(OpRec* op, int32_t i) { return op->slots[i]; }
inline OperandSlot& qoroparg(OpRec* op, int32_t k) { return op->slots[op->nres + k - 1]; }

// The callee kept in the name field of a call operation: the CallBlock of
// OP_HOSTFUNC and OP_MODFUNC, the ModuleRec of OP_USERFUNC.
inline void* qoropcallee(const OpRec* op) {
  void* p;
  std::memcpy(&p, op->name + 8, sizeof p);
  return p;
}
inline void qoropcalleeset(OpRec* op, void* callee) {
  op->name[0] = '%';
  std::memcpy(op->name + 8, &callee, sizeof callee);
}

// The call of OP_HOSTFUNC and OP_MODFUNC, owned by its operation.
struct CallBlock {
  void* word;          // 0: a pointer word
  char name[32];       // 8: the called name as written, blank-padded
  int32_t funcCode;    // 40: function code from the host's registry; 0 = none
  uint8_t info[20];    // 44: the registry's HostFuncInfo answer, byte for byte
};
static_assert(sizeof(CallBlock) == 64);
static_assert(offsetof(CallBlock, name) == 8);
static_assert(offsetof(CallBlock, funcCode) == 40);
static_assert(offsetof(CallBlock, info) == 44);

// ---- Modules ---------------------------------------------------------------

// A user module (START ... FINISH), the built-in top-level module "immed   ",
// or a pause record (named "immed   ", caller = the paused module).
struct ModuleRec {
  ModuleRec* next;         // 0: next module of the core's module list
  char name[32];           // 8: blank-padded; "MAIN    " for a START without a name
  int16_t modKind;         // 40: 5 in the top-level module, 0 in modules made by START
  uint8_t flag;            // 42
  uint8_t isFunction;      // 43: the module returns a value
  uint8_t active;          // 44: the module runs; a second call is refused
  uint8_t beingDefined;    // 45: from START to FINISH
  StmtRec* stmts;          // 48: first statement (a defined module's START)
  StmtRec** stmtTail;      // 56: the last statement's next field, or &stmts
  StmtRec* callStmt;       // 64: the statement that made the current call
  OpRec* callOp;           // 72: its call operation, or null
  StmtRec* resumeStmt;     // 80: where to continue after the return
  ModuleRec* caller;       // 88: module current when this one started
  ValueDesc* symRoot;      // 96: root of the module's own symbol tree
  ModuleCall* activeCall;  // 104: the frame this module has started
};
static_assert(sizeof(ModuleRec) == 112);
static_assert(offsetof(ModuleRec, name) == 8);
static_assert(offsetof(ModuleRec, modKind) == 40);
static_assert(offsetof(ModuleRec, flag) == 42);
static_assert(offsetof(ModuleRec, isFunction) == 43);
static_assert(offsetof(ModuleRec, active) == 44);
static_assert(offsetof(ModuleRec, beingDefined) == 45);
static_assert(offsetof(ModuleRec, stmts) == 48);
static_assert(offsetof(ModuleRec, stmtTail) == 56);
static_assert(offsetof(ModuleRec, callStmt) == 64);
static_assert(offsetof(ModuleRec, callOp) == 72);
static_assert(offsetof(ModuleRec, resumeStmt) == 80);
static_assert(offsetof(ModuleRec, caller) == 88);
static_assert(offsetof(ModuleRec, symRoot) == 96);
static_assert(offsetof(ModuleRec, activeCall) == 104);
