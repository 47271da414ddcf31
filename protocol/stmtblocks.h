// The statement-specific blocks that hang off StmtRec::block.
//
// The parser module builds them, the executor, the data set module and the
// storage catalog read them, and the release routines free them, so their
// layouts are binding (the storage catalog writes their images byte for byte).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/compiled.h"

// DoBlock::state while a loop runs.
enum DoState : uint8_t {
  DO_IDLE = 0,
  DO_WHILE_PENDING = 1,   // a user function stopped the WHILE list
  DO_UNTIL_PENDING = 2,   // a user function stopped the UNTIL list
};

// The block of a DO statement with DATA, TO, BY, WHILE or UNTIL parts (a plain
// DO group has none). TO and BY are computed by the statement's own
// operations; the WHILE and UNTIL lists run at each turn.
struct DoBlock {
  uint8_t data;          // 0: DO DATA
  uint8_t state;         // 1: DoState
  uint8_t gap2[6];
  OpRec* whileOps;       // 8: the WHILE and UNTIL operation lists
  OpRec* untilOps;       // 16
  double limit;          // 24: copied at loop entry
  double step;           // 32
  OperandSlot spare;     // 40: left empty by the actions; released with the statement
  OperandSlot toVal;     // 56: results of the TO, BY, WHILE and UNTIL expressions
  OperandSlot byVal;     // 72
  OperandSlot whileVal;  // 88
  OperandSlot untilVal;  // 104
  uint8_t gap120[8];
};
static_assert(sizeof(DoBlock) == 128);
static_assert(offsetof(DoBlock, whileOps) == 8);
static_assert(offsetof(DoBlock, untilOps) == 16);
static_assert(offsetof(DoBlock, limit) == 24);
static_assert(offsetof(DoBlock, spare) == 40);
static_assert(offsetof(DoBlock, toVal) == 56);
static_assert(offsetof(DoBlock, byVal) == 72);
static_assert(offsetof(DoBlock, whileVal) == 88);
static_assert(offsetof(DoBlock, untilVal) == 104);

// SubmitBlock::kind
enum SubmitKind : int32_t {
  SUBMIT_HOST = 0,   // run in the host language
  SUBMIT_R = 1,      // run in the R session
};

// The block of a SUBMIT statement.
struct SubmitBlock {
  int32_t kind;          // 0: SubmitKind
  uint8_t pad4[4];
  char* text;            // 8: source text as the engine collected it (host pool)
  int64_t textLen;       // 16
  int32_t ok;            // 24: the statement has an OK= variable
  int32_t subst;         // 28: value substitution requested
  int32_t all;           // 32: SUBMIT *
  int32_t cached;        // 36: the rendered values may be reused
  int32_t parsed;        // 40: the text has been split into pieces
  uint8_t pad44[4];
  void* substContext;    // 48: made at the first run
  uint8_t reserved56[32];
  char* runText;         // 88: the text that runs
  int64_t runLen;        // 96
  void* lineTable;       // 104: {start, length} pairs of the R lines
  int32_t lineCapacity;  // 112
  uint8_t pad116[4];
};
static_assert(sizeof(SubmitBlock) == 120);
static_assert(offsetof(SubmitBlock, text) == 8);
static_assert(offsetof(SubmitBlock, textLen) == 16);
static_assert(offsetof(SubmitBlock, ok) == 24);
static_assert(offsetof(SubmitBlock, subst) == 28);
static_assert(offsetof(SubmitBlock, all) == 32);
static_assert(offsetof(SubmitBlock, substContext) == 48);
static_assert(offsetof(SubmitBlock, runText) == 88);
static_assert(offsetof(SubmitBlock, runLen) == 96);
static_assert(offsetof(SubmitBlock, lineTable) == 104);
static_assert(offsetof(SubmitBlock, lineCapacity) == 112);

// One line of an R block's run text (SubmitBlock::lineTable): its first
// 16-bit unit and its length in units.
struct SubmitLine {
  int64_t start;
  int64_t length;
};
static_assert(sizeof(SubmitLine) == 16);

// Comparison and connector codes of a WHERE clause (WhereNode::op).
enum WhereOp : int16_t {
  WOP_LT = 1,
  WOP_LE = 2,
  WOP_EQ = 3,
  WOP_NE = 4,
  WOP_GT = 5,
  WOP_GE = 6,
  WOP_OR = 7,         // connector "|"
  WOP_AND = 8,        // connector "&"
  WOP_BEGINS = 95,    // "=:"
  WOP_CONTAINS = 96,  // "?"
  WOP_NOTCONTAINS = 97,  // "^?"
  WOP_SOUNDS = 98,    // "=*"
};

// One comparison or connector of a WHERE clause; a statement's clause is a
// binary tree of them in its block field.
struct WhereNode {
  WhereNode* left;        // 0: children of a connector
  WhereNode* right;       // 8
  WhereNode* prev;        // 16: nodes not yet combined, while the clause is built
  char* name;             // 24: variable name, length-prefixed
  uint8_t reserved32[4];
  int16_t op;             // 36: WhereOp
  uint8_t reserved38[2];
  SlistRec* item;         // 40: the num-5 item holding the compared value
  uint8_t reserved48[10];
  int16_t connector;      // 58: pending connector (7 or 8) of a comparison node
  uint8_t reserved60[4];
  void* runWords[2];      // 64: filled by the data set module
};
static_assert(sizeof(WhereNode) == 80);
static_assert(offsetof(WhereNode, prev) == 16);
static_assert(offsetof(WhereNode, name) == 24);
static_assert(offsetof(WhereNode, op) == 36);
static_assert(offsetof(WhereNode, item) == 40);
static_assert(offsetof(WhereNode, connector) == 58);
static_assert(offsetof(WhereNode, runWords) == 64);
