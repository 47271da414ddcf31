// Scalar, matrix and character literals and the names vector of list
// constructors: the "*LIT" values they make, and the messages for literals
// of bad shape, mixed type or too large a size.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "parser/parserstate.h"
#include "test_sem_double.h"

namespace {

using semdouble::SemParse;

// A value as "type rows x cols / elemLen [flag]: elements".
std::string describe(const ValueDesc* v) {
  if (v == nullptr) return "null";
  std::string s(1, static_cast<char>(v->type));
  s += " " + std::to_string(v->rows) + "x" + std::to_string(v->cols) + "/" +
       std::to_string(v->elemLen) + ((v->storeFlags & 0x01) != 0 ? " nomiss" : "") + ":";
  int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  for (int64_t i = 0; i < n && v->data != nullptr; ++i) {
    if (v->type == 'n') {
      double d = static_cast<const double*>(v->data)[i];
      char buf[32];
      if (std::isnan(d)) {
        std::snprintf(buf, sizeof buf, " .%02X", static_cast<unsigned>(
                                                     (std::bit_cast<uint64_t>(d) >> 40) & 0xFF));
      } else {
        std::snprintf(buf, sizeof buf, " %g", d);
      }
      s += buf;
    } else {
      s += " '" + std::string(static_cast<const char*>(v->data) + i * v->elemLen, v->elemLen) + "'";
    }
  }
  return s;
}

class SemLiteral : public SemParse {
 protected:
  // The value a one-statement program moves into its target.
  std::string literal(const std::string& src) {
    fresh();
    if (run(src) != 0) return "error: " + log();
    const StmtRec* s = c().immed.stmts;
    if (s == nullptr || s->ops == nullptr) return "no operation";
    const OpRec* op = s->ops;
    return describe(op->slots[op->nres].value);
  }
};

struct LiteralCase {
  const char* source;
  const char* want;
};

const LiteralCase kLiterals[] = {
    {"x = 5;", "n 1x1/8 nomiss: 5"},
    {"x = {1 2, 3 4};", "n 2x2/8 nomiss: 1 2 3 4"},
    {"x = {1, 2, 3};", "n 3x1/8 nomiss: 1 2 3"},
    {"x = {-1 2.5e1 -3};", "n 1x3/8 nomiss: -1 25 -3"},
    {"x = {[2] 5};", "n 1x2/8 nomiss: 5 5"},
    {"x = {[2] -1 [3] 0, 1 2 3 4 5};", "n 2x5/8 nomiss: -1 -1 0 0 0 1 2 3 4 5"},
    {"x = {[0] 7 1};", "n 1x1/8 nomiss: 1"},
    {"x = {};", "u 0x0/0 nomiss:"},
    // Missing values keep their pattern (byte 5 is the letter's complement)
    // and are not negated.
    {"x = {. 1 .a -.};", "n 1x4/8: .D1 1 .BE .D1"},
    {"x = .;", "n 1x1/8: .D1"},
    {"x = 'ab';", "c 1x1/2 nomiss: 'ab'"},
    {"x = '';", "c 1x1/0 nomiss: ''"},
    {"x = {'ab' 'c'};", "c 1x2/2 nomiss: 'ab' 'c '"},
    {"x = {'a' 1 -2};", "c 1x3/2 nomiss: 'a ' '1 ' '-2'"},
    {"x = {[3] 'ab', 'c' 'def' 'g'};", "c 2x3/3 nomiss: 'ab ' 'ab ' 'ab ' 'c  ' 'def' 'g  '"},
    {"x = {a bc};", "c 1x2/2 nomiss: 'a ' 'bc'"},
};

TEST_F(SemLiteral, LiteralsMakeTheirValues) {
  for (const LiteralCase& k : kLiterals) {
    EXPECT_EQ(literal(k.source), k.want) << k.source;
  }
}

TEST_F(SemLiteral, LiteralNamesCountOverTheStep) {
  ASSERT_EQ(run("x = 1; y = {2 3}; z = 'a' + f(4);"), 0);
  EXPECT_EQ(top(), (std::vector<std::string>{
                       "1 ASSIGN X | 32 MOVE: X <- *LIT1001", "1 ASSIGN Y | 32 MOVE: Y <- *LIT1002",
                       "1 ASSIGN Z | 0 F: #TEM1001 <- *LIT1004 | 9 +: Z <- *LIT1003, #TEM1001"}));
  EXPECT_EQ(c().cs.parserState->litCounter, 4);
  fresh();
  // Only the low four digits show.
  c().cs.parserState->litCounter = 8998;
  ASSERT_EQ(run("a = 1; b = 2;"), 0);
  EXPECT_EQ(top(), (std::vector<std::string>{"1 ASSIGN A | 32 MOVE: A <- *LIT9999",
                                              "1 ASSIGN B | 32 MOVE: B <- *LIT0000"}));
}

TEST_F(SemLiteral, ListConstructorsNameTheirItems) {
  ASSERT_EQ(run("k = [1, #b = 2, #'c d' = 3];"), 0);
  const OpRec* op = c().immed.stmts->ops;
  ASSERT_EQ(op->code, 190);
  ASSERT_EQ(op->narg, 4);
  EXPECT_EQ(describe(op->slots[1].value), "n 1x1/8 nomiss: 1");
  EXPECT_EQ(describe(op->slots[3].value), "n 1x1/8 nomiss: 3");
  EXPECT_EQ(describe(op->slots[4].value), "c 1x3/3 nomiss: '   ' 'B  ' 'c d'");
  fresh();
  // No name at all: the names operand has no value.
  ASSERT_EQ(run("k = [1, {2 3}];"), 0);
  op = c().immed.stmts->ops;
  ASSERT_EQ(op->narg, 3);
  EXPECT_EQ(describe(op->slots[2].value), "n 1x2/8 nomiss: 2 3");
  EXPECT_EQ(describe(op->slots[3].value), "u 0x0/0 nomiss:");
}

struct BadCase {
  const char* source;
  const char* message;
};

const BadCase kBad[] = {
    // Positions are those of the token after the literal or the separator.
    {"x = {1 2, 3};", "ERROR 176-83: The rows of the matrix literal at line 1, column 13"},
    {"x = {1 2,};", "ERROR 176-83: The rows of the matrix literal at line 1, column 11"},
    {"x = {, 1};", "ERROR 176-83: The rows of the matrix literal at line 1, column 6"},
    {"x = {1 'a'};", "ERROR 176-80: A matrix literal at line 1, column 8 mixes"},
    {"x = {[300000000] 1};",
     "ERROR 179-501: The matrix literal at line 1, column 18 is too large: 2400000000 bytes"},
    {"x = {[2147483647] 'a' 'b'};",
     "ERROR 179-501: The matrix literal at line 1, column 23 is too large: 2147483648 bytes"},
    {"x = {[3000000000] 1};", "ERROR 179-500: The repeat factor 3e+09 at line 1, column 7"},
};

TEST_F(SemLiteral, BadLiteralsGiveTheirMessagesAndNoValue) {
  for (const BadCase& k : kBad) {
    fresh();
    EXPECT_EQ(run(std::string(k.source) + "\ny = 1;"), 1) << k.source;
    EXPECT_NE(log().find(k.message), std::string::npos) << k.source << "\n" << log();
    // The statement after it compiles, and the failed one left nothing.
    EXPECT_EQ(top(), std::vector<std::string>{"1 ASSIGN Y | 32 MOVE: Y <- *LIT1001"}) << k.source;
    EXPECT_EQ(c().work.size(), 1u) << k.source;
  }
}

}  // namespace
