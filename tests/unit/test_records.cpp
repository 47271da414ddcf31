// Shared records and the core's per-code tables. Layouts are fixed by the
// static_asserts of the headers; these tests check the missing-value
// encoding, the operand-slot accessors, the kind mask and the offload rules
// with their cross-references to the builtin table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "core/link/builtin_table.h"
#include "core/exec/offload_rules.h"
#include "core/link/opcode_tables.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/value.h"

namespace {

// Pins bit patterns, record offsets and table rows to literal values, so that a change to an
// encoding, a layout or a table entry fails here. The missing-value tests build doubles from raw
// 64-bit words, since ordinary literals cannot spell a chosen NaN payload. The record tests write
// through the struct and read through the accessors, or the reverse. The offload tests go from an
// operation code through OffloadRuleIndex to a row of OffloadRuleDefs, and from the builtin table
// straight to a row. The tests share no mutable state and need no order.
double fromBits(uint64_t b) { return std::bit_cast<double>(b); }

TEST(MissingValues, LetterPatterns) {
  EXPECT_EQ(MISSING_LETTER_BITS.bits[0], 0xFFFFBE0000000000ull);   // .A
  EXPECT_EQ(MISSING_LETTER_BITS.bits[25], 0xFFFFA50000000000ull);  // .Z
  for (int i = 0; i < 26; ++i) {
    uint64_t b = MISSING_LETTER_BITS.bits[i];
    EXPECT_EQ(b >> 48, 0xFFFFu) << i;
    // The third byte is the complement of the letter: 'A' is 0x41, stored as 0xBE. The complement
    // is computed as an int (-66 for 'A'), so without the cast the comparison would fail.
    EXPECT_EQ(static_cast<uint8_t>(b >> 40), static_cast<uint8_t>(~('A' + i))) << i;
    EXPECT_EQ(b & 0xFFFFFFFFFFull, 0u) << i;
    EXPECT_TRUE(std::isnan(fromBits(b))) << i;
    EXPECT_TRUE(zismissing(fromBits(b))) << i;
    if (i > 0) {
      // Complementing reverses the order: .A holds 0xBE and .B 0xBD, so each later letter is
      // smaller by one in bit 40.
      EXPECT_EQ(MISSING_LETTER_BITS.bits[i - 1] - b, 1ull << 40) << i;
    }
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(zmissdot()), MISSING_DOT_BITS);
  EXPECT_TRUE(std::isnan(zmissdot()));
  EXPECT_TRUE(zismissing(fromBits(MISSING_UNDERSCORE_BITS)));
}

TEST(MissingValues, AllExponentBitsSetIsMissing) {
  struct Case {
    uint64_t bits;
    bool missing;
  };
  // Only the eleven exponent bits decide; sign and fraction do not matter, which is why both
  // infinities count as missing. The last row has 0x7F as its top byte but exponent 0x7F1, so a
  // test of the top byte alone would fail.
  const Case cases[] = {
      {MISSING_DOT_BITS, true},
      {0x7FF0000000000000ull, true},   // +infinity
      {0xFFF0000000000000ull, true},   // -infinity
      {0x7FF8000000000000ull, true},   // quiet NaN
      {0x7FF0000000000001ull, true},   // signalling NaN
      {0x7FEFFFFFFFFFFFFFull, false},  // largest finite
      {0xFFEFFFFFFFFFFFFFull, false},
      {0x0000000000000001ull, false},  // smallest denormal
      {0x8000000000000000ull, false},  // -0
      {0x0000000000000000ull, false},
      {0x3FF0000000000000ull, false},  // 1
      {0x7FE0000000000000ull, false},  // exponent 0x7FE: one bit short
      {0x7F10000000000000ull, false},
  };
  for (const Case& c : cases) EXPECT_EQ(zismissing(fromBits(c.bits)), c.missing) << std::hex << c.bits;
}

TEST(OpRec, SlotsResultsFirstThenArguments) {
  // A plain byte array is only byte-aligned, hence the alignas before it is used as an OpRec with
  // five trailing slots.
  alignas(OpRec) unsigned char bytes[qoroprecbytes(5)] = {};
  auto* op = reinterpret_cast<OpRec*>(bytes);
  op->capacity = 5;
  op->nres = 2;
  op->narg = 3;
  ValueDesc v[5] = {};
  for (int i = 0; i < 5; ++i) op->slots[i].value = &v[i];
  EXPECT_EQ(qoropres(op, 0).value, &v[0]);
  EXPECT_EQ(qoropres(op, 1).value, &v[1]);
  // Results count from 0 but arguments from 1: with nres = 2, argument 1 is slot 2 + 1 - 1 = 2 and
  // argument 3 is slot 4.
  EXPECT_EQ(qoroparg(op, 1).value, &v[2]);
  EXPECT_EQ(qoroparg(op, 3).value, &v[4]);
  // The last slot must end exactly where the computed size ends, with neither overrun nor slack.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&op->slots[4]) + sizeof(OperandSlot),
            bytes + sizeof bytes);
}

TEST(OpRec, CalleeLivesInTheSecondWordOfTheName) {
  OpRec op{};
  // Blanks make any stray write past byte 15 visible in the last check.
  std::memset(op.name, ' ', sizeof op.name);
  CallBlock cb{};
  qoropcalleeset(&op, &cb);
  EXPECT_EQ(op.name[0], '%');
  EXPECT_EQ(qoropcallee(&op), &cb);
  uint64_t word;
  std::memcpy(&word, op.name + 8, 8);
  EXPECT_EQ(word, reinterpret_cast<uint64_t>(&cb));
  EXPECT_EQ(std::string(op.name + 16, 16), std::string(16, ' '));  // the rest untouched
}

TEST(OpcodeTables, KindMask) {
  struct Case {
    int code;
    uint32_t mask;
  };
  const Case cases[] = {
      {OP_NONE, 0},       {OP_LT, 0x100},     {OP_AND, 0x100},   {OP_ADD, 0},
      {OP_HCAT, 0x700},   {OP_SUBSCRIPT, 0x500}, {OP_MOVE, 0xF00}, {OP_NLENG, 0x300},
      {OP_USERFUNC, 0x600}, {128, 0x100},     {OP_ANY_LT, 0x100}, {OP_ALL_AND, 0x100},
      {OP_LISTCREATE, 0x400}, {OP_LISTADDITEM, 0xE00}, {OP_LISTITEMSET, 0xE00},
      {OP_TABLECREATE, 0x100}, {OP_TABLEADDVAR, 0x300}, {OP_TABLESORT, 0x200},
      {OP_MODULESTACK, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(OpKindMask[c.code], c.mask) << c.code;
  // Holds for the whole table, not just the listed codes: kind bits lie in bits 8 to 11.
  for (int c = 0; c < OP_CODE_COUNT; ++c)
    EXPECT_EQ(OpKindMask[c] & ~0xF00u, 0u) << c;
}

TEST(OffloadRules, IndexNamesSetRows) {
  int mapped = 0;
  for (int c = 0; c < OP_CODE_COUNT; ++c) {
    uint32_t r = OffloadRuleIndex[c];
    // Index 0 means the code has no rule, so row 0 must stay unset.
    if (r == 0) continue;
    ++mapped;
    // ASSERT rather than EXPECT, because the next line indexes the table with r.
    ASSERT_LT(r, static_cast<uint32_t>(OFFLOAD_RULE_ROWS)) << c;
    EXPECT_NE(OffloadRuleDefs[r].decider, OFD_NONE) << c;
  }
  // Counts codes, not distinct rows.
  EXPECT_EQ(mapped, 52);
  // Every builtin's offload rule names a set row, or exempts it (-1).
  for (const BuiltinEntry& b : BuiltinTable) {
    if (b.code >= 0 || b.offloadRule == 0) continue;
    if (b.offloadRule < 0) {
      EXPECT_EQ(b.offloadRule, -1);
      continue;
    }
    ASSERT_LT(b.offloadRule, OFFLOAD_RULE_ROWS);
    EXPECT_NE(OffloadRuleDefs[b.offloadRule].decider, OFD_NONE)
        << std::string_view(b.name, 32);
  }
  int set = 0;
  for (const OffloadRuleDef& d : OffloadRuleDefs) set += d.decider != OFD_NONE;
  EXPECT_EQ(set, 56);  // rows 1-61 less 2, 5, 6 and the unreferenced 14 and 60
}

TEST(OffloadRules, Rows) {
  struct Case {
    // Only the sign of a negative value matters: it skips the index lookup, and the row is found
    // through the rule field.
    int code;  // operation code, or -rule for a rule without a code
    uint32_t rule, libFunc, threshold, flags;
    OffloadDecider decider;
  };
  const Case cases[] = {
      {OP_MATMUL, 1, 34, 3723875, 0, OFD_MATMUL},
      {OP_MULTRANS, 3, 34, 3723875, OFFLOAD_TRANS_B, OFD_MATMUL},
      {OP_TRANSMUL, 4, 34, 3723875, OFFLOAD_TRANS_A, OFD_MATMUL},
      {OP_ADD, 7, 9, 2000, 0, OFD_BINARY},
      {-8, 8, 60, 0, 0, OFD_EIGEN},
      {-10, 10, 62, 0, 0, OFD_EIGEN},
      {OP_J, 11, 52, 29000, 0, OFD_J},
      {OP_LOG, 13, 46, 2000, 0, OFD_UNARY},
      {OP_LT, 15, 1, 2000, 0, OFD_BINARY},
      {OP_AND, 22, 8, 2000, 0, OFD_BINARY},
      {OP_ANY_LT, 23, 17, 2000, 0, OFD_BINARY},
      {OP_ALL_AND, 38, 32, 2000, 0, OFD_BINARY},
      {OP_DIV, 41, 12, 1600, 0, OFD_BINARY},
      {OP_ELEMMIN, 44, 15, 2000, 0, OFD_MINMAX},
      {OP_EXP, 46, 45, 2000, 0, OFD_UNARY},
      {OP_NOT, 50, 51, 2000, 0, OFD_UNARY},
      {OP_ALL, 51, 63, 2000, 0, OFD_ARG1},
      {OP_ANY, 52, 64, 100000, 0, OFD_ARG1},
      {OP_MIN, 57, 69, 100000, 0, OFD_ARG1},
      {OP_RANGE, 58, 71, 100000, 0, OFD_ARG1},
      {OP_KRON, 59, 70, 100000, 0, OFD_ARG1},
      {-61, 61, 73, 0, 0, OFD_ALWAYS},
  };
  for (const Case& c : cases) {
    if (c.code >= 0) {
      EXPECT_EQ(OffloadRuleIndex[c.code], c.rule) << c.code;
    }
    const OffloadRuleDef& d = OffloadRuleDefs[c.rule];
    EXPECT_EQ(d.libFunc, c.libFunc) << c.rule;
    EXPECT_EQ(d.threshold, c.threshold) << c.rule;
    EXPECT_EQ(d.flags, c.flags) << c.rule;
    EXPECT_EQ(d.decider, c.decider) << c.rule;
  }
  for (int unset : {0, 2, 5, 6, 14, 60}) EXPECT_EQ(OffloadRuleDefs[unset].decider, OFD_NONE);
  EXPECT_STREQ(OffloadDeciderNames[OFD_MINMAX], "qoroffminmax");
}

}  // namespace
