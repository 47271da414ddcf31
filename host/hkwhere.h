// WHERE expressions of the data set engine, indexes, and the sort service.
//
// A caller builds an expression tree node by node (hkWhereNode, then
// hkWhereOperand to hang operands on connectors and comparisons) and hands
// it to a handle (hkWhereCombine), which takes a deep copy with its names
// and constants resolved against the handle's variables: the engine never
// keeps the caller's pointers. The caller's tree stays the caller's until
// it is dropped (hkWhereCall44); trees never dropped go at the end of the
// step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkcall.h"
#include "host/hkdataset.h"

// Node kinds: operators, then the leaves.
enum HkWhereKind : int32_t {
  HK_WHERE_VAR = 1,        // a variable: name field, name pointer and length
  HK_WHERE_NUMBER = 2,     // a numeric constant: constLength -8, number
  HK_WHERE_TEXT = 3,       // a character constant: text pointer and constLength
  HK_WHERE_OR = 220,       // any number of operands
  HK_WHERE_AND = 221,
  HK_WHERE_IN = 241,       // = one of a list (operand 1 a list node)
  HK_WHERE_NOT_IN = 242,   // equal to none of a list
  HK_WHERE_CONTAINS = 247,
  HK_WHERE_LACKS = 248,
  HK_WHERE_SOUNDS = 255,
  HK_WHERE_EQ = 260,
  HK_WHERE_NE = 261,
  HK_WHERE_LT = 262,
  HK_WHERE_LE = 263,
  HK_WHERE_GT = 264,
  HK_WHERE_GE = 265,
  HK_WHERE_BEGINS = 270,
  HK_WHERE_LIST = 380,     // a list of constants
};

struct HkWhereNode {
  int32_t kind;
  int32_t count;             // operands in use
  HkWhereNode** operands;    // the engine's array of `capacity` operands
  int32_t capacity;
  int32_t nameLength;        // variables
  char name[32];             // a name of up to 32 characters, blank padded
  const char* namePtr;       // the name: this node's field, or a longer name of the caller's
  int32_t constLength;       // -8 for a number, else the text's length
  int32_t pad;
  double number;
  const char* text;          // a text constant (the caller's; copied by hkWhereCombine)
};
static_assert(offsetof(HkWhereNode, operands) == 8);
static_assert(offsetof(HkWhereNode, name) == 24);

// Which clause hkWhereCombine sets and hkWhereCall13 removes.
constexpr int32_t HK_WHERE_STANDING = 1;
constexpr int32_t HK_WHERE_STATEMENT = 2;

// An index of a member (hkDsIndexInfo lists them, hkDsIdxSet selects one).
struct HkDsIndexEntry {
  HkDsIndexEntry* next;
  int32_t keyVar;            // the key variable's number
  int16_t nameLength;
  char name[32];
  int32_t kind;              // 5: one key variable
};

// What INDEX hands hkDsIdxCall13.
struct HkDsIndexSpec {
  int16_t nameLength;
  char name[32];
  const int32_t* keys;       // variable numbers
  int32_t keyCount;          // 1
  int32_t kind;              // 5
  HkDsIndexEntry* entry;     // out: the new index
};

// The sort service's request: 952 bytes, zero-filled by the caller.
struct SortRequest {
  uint8_t head[32];
  HkDsHandle* input;         // 32
  HkDsHandle* output;        // 40: null sorts in place
  uint8_t gap48[8];
  int32_t keyCount;          // 56
  int32_t gap60;
  const int32_t* keys;       // 64: -1 makes the next key descending, else a variable number
  uint8_t gap72[24];
  int32_t completion;        // 96: 0 sorted, HK_SORT_IN_ORDER already in order, else a status
  char completionText[30];   // 100: "N observations sorted"
  uint8_t option130;         // 130
  uint8_t option131;         // 131
  uint8_t gap132[172];
  void* pool;                // 304
  uint8_t gap312[47];
  uint8_t indexesDropped;    // 359: the sort dropped the input's indexes
  uint8_t tail[592];
};
static_assert(sizeof(SortRequest) == 952);
static_assert(offsetof(SortRequest, input) == 32);
static_assert(offsetof(SortRequest, output) == 40);
static_assert(offsetof(SortRequest, keyCount) == 56);
static_assert(offsetof(SortRequest, keys) == 64);
static_assert(offsetof(SortRequest, completion) == 96);
static_assert(offsetof(SortRequest, completionText) == 100);
static_assert(offsetof(SortRequest, option130) == 130);
static_assert(offsetof(SortRequest, option131) == 131);
static_assert(offsetof(SortRequest, pool) == 304);
static_assert(offsetof(SortRequest, indexesDropped) == 359);

constexpr int32_t HK_SORT_IN_ORDER = 0x2014;

enum HkWhereSlot : int {
  HK_SLOT_WHERE_CALL13 = 13,    // HK_WHERE_EXPR: remove a clause
  HK_SLOT_WHERE_CALL44 = 44,    // HK_WHERE_EXPR: drop a tree
  HK_SLOT_WHERE_RESET = 500,
  HK_SLOT_WHERE_NODE = 501,
  HK_SLOT_WHERE_OPERAND = 502,
  HK_SLOT_WHERE_COMBINE = 503,
  HK_SLOT_WHERE_APPLY5 = 5,     // HK_WHERE_APPLY: show the expression
  HK_SLOT_IDX_CALL2 = 2,        // HK_DS_INDEX: delete an index
  HK_SLOT_IDX_CALL13 = 13,      // HK_DS_INDEX: create an index
  HK_SLOT_IDX_SET = 500,        // HK_DS_INDEX: select or suspend keyed retrieval
  HK_SLOT_COMP481_CALL4 = 4,    // HK_COMP481: the sort service
};

using HkWhereResetFn = int32_t(int32_t zero);
using HkWhereNodeFn = HkWhereNode*(int32_t kind);
using HkWhereOperandFn = int32_t(HkWhereNode* node, int32_t index, HkWhereNode* operand);
using HkWhereCombineFn = int32_t(HkDsHandle* handle, const HkWhereNode* expression, int32_t which);
using HkWhereCall13Fn = int32_t(HkDsHandle* handle, int32_t which);
using HkWhereCall44Fn = int32_t(HkWhereNode** cell);
using HkWhereApply5Fn = int32_t(const HkWhereNode* expression);
using HkDsIdxSetFn = int32_t(HkDsHandle* handle, const HkDsIndexEntry* entry);
using HkDsIdxCall13Fn = int32_t(HkDsHandle* handle, HkDsIndexSpec* spec, int32_t zero);
using HkDsIdxCall2Fn = int32_t(HkDsHandle* handle, const HkDsIndexEntry* entry);
using HkComp481Call4Fn = int32_t(SortRequest* request);

inline int32_t hkWhereReset(int32_t zero) { return hkCall<HkWhereResetFn>(HK_WHERE_EXPR, HK_SLOT_WHERE_RESET, zero); }
// A new node of a kind; null when refused.
inline HkWhereNode* hkWhereNode(int32_t kind) {
  return hkCall<HkWhereNodeFn>(HK_WHERE_EXPR, HK_SLOT_WHERE_NODE, kind);
}
inline int32_t hkWhereOperand(HkWhereNode* node, int32_t index, HkWhereNode* operand) {
  return hkCall<HkWhereOperandFn>(HK_WHERE_EXPR, HK_SLOT_WHERE_OPERAND, node, index, operand);
}
inline int32_t hkWhereCombine(HkDsHandle* handle, const HkWhereNode* expression, int32_t which) {
  return hkCall<HkWhereCombineFn>(HK_WHERE_EXPR, HK_SLOT_WHERE_COMBINE, handle, expression, which);
}
inline int32_t hkWhereCall13(HkDsHandle* handle, int32_t which) {
  return hkCall<HkWhereCall13Fn>(HK_WHERE_EXPR, HK_SLOT_WHERE_CALL13, handle, which);
}
inline int32_t hkWhereCall44(HkWhereNode** cell) {
  return hkCall<HkWhereCall44Fn>(HK_WHERE_EXPR, HK_SLOT_WHERE_CALL44, cell);
}
inline int32_t hkWhereApplyCall5(const HkWhereNode* expression) {
  return hkCall<HkWhereApply5Fn>(HK_WHERE_APPLY, HK_SLOT_WHERE_APPLY5, expression);
}
inline int32_t hkDsIdxSet(HkDsHandle* handle, const HkDsIndexEntry* entry) {
  return hkCall<HkDsIdxSetFn>(HK_DS_INDEX, HK_SLOT_IDX_SET, handle, entry);
}
inline int32_t hkDsIdxCall13(HkDsHandle* handle, HkDsIndexSpec* spec, int32_t zero) {
  return hkCall<HkDsIdxCall13Fn>(HK_DS_INDEX, HK_SLOT_IDX_CALL13, handle, spec, zero);
}
inline int32_t hkDsIdxCall2(HkDsHandle* handle, const HkDsIndexEntry* entry) {
  return hkCall<HkDsIdxCall2Fn>(HK_DS_INDEX, HK_SLOT_IDX_CALL2, handle, entry);
}
inline int32_t hkComp481Call4(SortRequest* request) {
  return hkCall<HkComp481Call4Fn>(HK_COMP481, HK_SLOT_COMP481_CALL4, request);
}
