// Offload rules: which large numeric operations the host's external matrix
// library runs instead of the handler.
//
// At step start the core copies the rule rows below into host-pool memory
// (CoreObjects::rules, 62 OffloadRules) with their decision callbacks, and the
// rule number of every operation code into CoreObjects::ruleIndex. An
// operation with an internal code takes its rule from the index; a
// function-module call takes it from its builtin row's offloadRule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/opcodes.h"

struct OffloadRule;
struct OffloadPlan;

// A decision callback: (operation, its rule, operand kind bits gathered by the
// evaluator, the plan to fill) -> 1 offload (or fail with plan->errorCode),
// 0 run the handler. Called only when every operand is numeric.
using QorOffloadFn = int32_t(OpRec* op, const OffloadRule* rule, uint32_t kindBits,
                             OffloadPlan* plan);

// A rule row as the evaluator reads it (40 bytes).
struct OffloadRule {
  uint32_t libFunc;     // the external library's function number
  uint32_t flags;       // passed to the library; OFFLOAD_TRANS_A/B for the products
  uint64_t zero1;
  uint64_t zero2;
  QorOffloadFn* decide;
  uint32_t threshold;   // element count
  uint8_t scalarFires;  // the rule can fire on 1 x 1 operands (set with the row)
};
static_assert(sizeof(OffloadRule) == 40);
static_assert(offsetof(OffloadRule, decide) == 24);
static_assert(offsetof(OffloadRule, threshold) == 32);
static_assert(offsetof(OffloadRule, scalarFires) == 36);

// Rule flags that the product callback reads.
constexpr uint32_t OFFLOAD_TRANS_A = 32;  // A transposed: rows(A) is the inner dimension
constexpr uint32_t OFFLOAD_TRANS_B = 64;  // B transposed: cols(B) is the inner dimension

// Plan flag of the elementwise product (and of a product with a 1 x 1
// operand) under ZEROMISS: a missing value times a non-missing 0 gives 0.
constexpr uint32_t OFFLOAD_ZEROMISS = 0x100;

// Plan flags of the elementwise operations: an operand that is a temporary
// of the statement, whose storage the result may take over (the operand
// then comes back without a value). The plan's extra pointer is the step's
// count of invalid element results (int32_t), which the library updates.
constexpr uint32_t OFFLOAD_TEMP_ARG1 = 0x200;
constexpr uint32_t OFFLOAD_TEMP_ARG2 = 0x400;
// Plan flag of every elementwise operation: library function 11 serves the
// elementwise product and also a scalar times a matrix for the products.
constexpr uint32_t OFFLOAD_ELEMENTWISE = 0x800;

// Plan flag of a named second argument (EIGEN).
constexpr uint32_t OFFLOAD_NAMED_ARG = 2;

// Trailing arguments that a plan can pass by symbol name.
constexpr int OFFLOAD_NAME_FLAGS = 16;

// What a decision callback hands the evaluator (96 bytes; callbacks that
// build a full plan zero it first).
struct OffloadPlan {
  uint32_t libFunc;
  uint32_t flags;
  uint32_t errorCode;   // nonzero: the operation fails with this result code
  uint32_t nameArgs;
  void* extra;          // passed to the library
  uint32_t skipArgs;
  uint32_t nameCount;
  uint32_t nameFlags[OFFLOAD_NAME_FLAGS];  // one per trailing argument passed by name
};
static_assert(sizeof(OffloadPlan) == 96);
static_assert(offsetof(OffloadPlan, extra) == 16);
static_assert(offsetof(OffloadPlan, skipArgs) == 24);
static_assert(offsetof(OffloadPlan, nameCount) == 28);
static_assert(offsetof(OffloadPlan, nameFlags) == 32);

// The decision callbacks a rule can name.
enum OffloadDecider : uint8_t {
  OFD_NONE = 0,     // row not set
  OFD_MATMUL,       // qoroffmatmul
  OFD_BINARY,       // qoroffbinary
  OFD_EIGEN,        // qoroffeigen
  OFD_J,            // qoroffj
  OFD_UNARY,        // qoroffunary
  OFD_MINMAX,       // qoroffminmax
  OFD_ARG1,         // qoroffarg1
  OFD_ALWAYS,       // qoroffalways
  OFFLOAD_DECIDER_COUNT,
};

extern const char* const OffloadDeciderNames[OFFLOAD_DECIDER_COUNT];

// One rule row as the step start fills it (qoroffruleset).
struct OffloadRuleDef {
  uint32_t libFunc;
  uint32_t threshold;
  uint32_t flags;
  OffloadDecider decider;
};

constexpr int OFFLOAD_RULE_ROWS = 62;

// Rule rows by rule number; rows 0, 2, 5 and 6 are not set, and rows 14 and
// 60 are set but nothing refers to them.
extern const std::array<OffloadRuleDef, OFFLOAD_RULE_ROWS> OffloadRuleDefs;

// Rule number of each operation code (0 = none): the ruleIndex the step start
// copies into CoreObjects::ruleIndex.
extern const std::array<uint32_t, OP_CODE_COUNT> OffloadRuleIndex;

// Rules of the function-module builtins that name one (their offloadRule).
constexpr int32_t OFFLOAD_RULE_EIGEN = 8;
constexpr int32_t OFFLOAD_RULE_EIGVAL = 9;
constexpr int32_t OFFLOAD_RULE_EIGVEC = 10;
constexpr int32_t OFFLOAD_RULE_SPARSEFROMTRIPLET = 61;
