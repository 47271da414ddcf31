// The offload rule rows and the rule index of the operation codes.
#include "core/exec/offload_rules.h"

namespace {

// Reached only when a row or code below is out of range or given twice; not
// constexpr, so such a table stops the build.
void ruleTableMalformed() {}

using RuleRows = std::array<OffloadRuleDef, OFFLOAD_RULE_ROWS>;
using RuleIndex = std::array<uint32_t, OP_CODE_COUNT>;

constexpr void rule(RuleRows& t, int n, uint32_t libFunc, uint32_t threshold, uint32_t flags,
                    OffloadDecider decider) {
  if (n < 1 || n >= OFFLOAD_RULE_ROWS || t[n].decider != OFD_NONE) ruleTableMalformed();
  t[n] = OffloadRuleDef{libFunc, threshold, flags, decider};
}

constexpr RuleRows buildRules() {
  RuleRows t{};
  //  rule libFunc threshold flags            callback        used by
  rule(t, 1, 34, 3723875, 0, OFD_MATMUL);                  // 19 *
  rule(t, 3, 34, 3723875, OFFLOAD_TRANS_B, OFD_MATMUL);    // 87 A times B'
  rule(t, 4, 34, 3723875, OFFLOAD_TRANS_A, OFD_MATMUL);    // 24 A' times B
  rule(t, 7, 9, 2000, 0, OFD_BINARY);                      // 9 +
  rule(t, 8, 60, 0, 0, OFD_EIGEN);                         // EIGEN
  rule(t, 9, 61, 0, 0, OFD_EIGEN);                         // EIGVAL
  rule(t, 10, 62, 0, 0, OFD_EIGEN);                        // EIGVEC
  rule(t, 11, 52, 29000, 0, OFD_J);                        // 68 J
  rule(t, 12, 44, 2000, 0, OFD_UNARY);                     // 71 ABS
  rule(t, 13, 46, 2000, 0, OFD_UNARY);                     // 73 LOG
  for (int i = 0; i < 8; ++i)
    rule(t, 15 + i, 1 + i, 2000, 0, OFD_BINARY);           // codes 1-8
  for (int i = 0; i < 16; ++i)
    rule(t, 23 + i, 17 + i, 2000, 0, OFD_BINARY);          // codes 150-165
  rule(t, 39, 10, 2000, 0, OFD_BINARY);                    // 10 -
  rule(t, 40, 11, 1600, 0, OFD_BINARY);                    // 11 #
  rule(t, 41, 12, 1600, 0, OFD_BINARY);                    // 12 /
  rule(t, 42, 13, 2000, 0, OFD_BINARY);                    // 15 MOD
  rule(t, 43, 14, 2000, 0, OFD_BINARY);                    // 16 ##
  rule(t, 44, 15, 2000, 0, OFD_MINMAX);                    // 13 ><
  rule(t, 45, 16, 2000, 0, OFD_MINMAX);                    // 14 <>
  rule(t, 46, 45, 2000, 0, OFD_UNARY);                     // 72 EXP
  rule(t, 47, 47, 2000, 0, OFD_UNARY);                     // 74 INT
  rule(t, 48, 48, 2000, 0, OFD_UNARY);                     // 75 SQRT
  rule(t, 49, 50, 2000, 0, OFD_UNARY);                     // 17 NEG
  rule(t, 50, 51, 2000, 0, OFD_UNARY);                     // 18 NOT
  rule(t, 51, 63, 2000, 0, OFD_ARG1);                      // 37 ALL
  for (int i = 0; i < 6; ++i)
    rule(t, 52 + i, 64 + i, 100000, 0, OFD_ARG1);          // 38 ANY, 62 SUM, 60 SSQ, 80 PROD, 49 MAX, 50 MIN
  rule(t, 58, 71, 100000, 0, OFD_ARG1);                    // 44 RANGE
  rule(t, 59, 70, 100000, 0, OFD_ARG1);                    // 28 @
  rule(t, 61, 73, 0, 0, OFD_ALWAYS);                       // SPARSEFROMTRIPLET__
  // Rows 14 and 60 are filled at step start too, but no code or builtin
  // refers to them, so their content is never read; they stay zero here.
  return t;
}

constexpr void mapCode(RuleIndex& t, int code, uint32_t n) {
  if (code < 0 || code >= OP_CODE_COUNT || t[code] != 0) ruleTableMalformed();
  t[code] = n;
}

constexpr RuleIndex buildIndex() {
  RuleIndex t{};
  mapCode(t, OP_MATMUL, 1);
  mapCode(t, OP_MULTRANS, 3);
  mapCode(t, OP_TRANSMUL, 4);
  mapCode(t, OP_ADD, 7);
  mapCode(t, OP_J, 11);
  mapCode(t, OP_ABS, 12);
  mapCode(t, OP_LOG, 13);
  for (int i = 0; i < 8; ++i) mapCode(t, OP_LT + i, 15 + i);
  for (int i = 0; i < 16; ++i) mapCode(t, OP_ANY_LT + i, 23 + i);
  mapCode(t, OP_SUB, 39);
  mapCode(t, OP_ELEMMUL, 40);
  mapCode(t, OP_DIV, 41);
  mapCode(t, OP_MOD, 42);
  mapCode(t, OP_ELEMPOW, 43);
  mapCode(t, OP_ELEMMIN, 44);
  mapCode(t, OP_ELEMMAX, 45);
  mapCode(t, OP_EXP, 46);
  mapCode(t, OP_INT, 47);
  mapCode(t, OP_SQRT, 48);
  mapCode(t, OP_NEG, 49);
  mapCode(t, OP_NOT, 50);
  mapCode(t, OP_ALL, 51);
  mapCode(t, OP_ANY, 52);
  mapCode(t, OP_SUM, 53);
  mapCode(t, OP_SSQ, 54);
  mapCode(t, OP_PROD, 55);
  mapCode(t, OP_MAX, 56);
  mapCode(t, OP_MIN, 57);
  mapCode(t, OP_KRON, 59);
  mapCode(t, OP_RANGE, 58);
  return t;
}

}  // namespace

constexpr std::array<OffloadRuleDef, OFFLOAD_RULE_ROWS> OffloadRuleDefs = buildRules();

constexpr std::array<uint32_t, OP_CODE_COUNT> OffloadRuleIndex = buildIndex();

constexpr const char* OffloadDeciderNames[OFFLOAD_DECIDER_COUNT] = {
    "",            "qoroffmatmul", "qoroffbinary", "qoroffeigen", "qoroffj",
    "qoroffunary", "qoroffminmax", "qoroffarg1",   "qoroffalways",
};
