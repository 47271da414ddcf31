// Expressions compiled by the parser module through the real parse engine:
// the operation lists of statements, their temporaries, operator
// precedence and grouping, calls, subscripts with reductions, list
// constructors and items, and the assignment forms.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "parser/parserstate.h"
#include "test_sem_double.h"

namespace {

using semdouble::SemParse;

struct Case {
  const char* source;
  std::vector<std::string> want;
};

class SemExpr : public SemParse {
 protected:
  // Each case in a fresh step: names start at #TEM1001 and *LIT1001.
  void check(const Case& k) {
    SCOPED_TRACE(k.source);
    EXPECT_EQ(run(k.source), 0) << out() << log();
    EXPECT_EQ(top(), k.want);
  }
  void checkAll(const Case* first, const Case* last) {
    for (const Case* k = first; k != last; ++k) {
      fresh();
      check(*k);
    }
  }
};

const Case kAssignments[] = {
    // The expression writes straight into its target; a lone operand moves.
    {"x = a + b;", {"1 ASSIGN X | 9 +: X <- A, B"}},
    {"x = y;", {"1 ASSIGN X | 32 MOVE: X <- Y"}},
    {"x = 5;", {"1 ASSIGN X | 32 MOVE: X <- *LIT1001"}},
    {"x = (y);", {"1 ASSIGN X | 32 MOVE: X <- Y"}},
    // Temporaries restart in each statement.
    {"x = a * b + c; y = a * b;",
     {"1 ASSIGN X | 19 *: #TEM1001 <- A, B | 9 +: X <- #TEM1001, C",
      "1 ASSIGN Y | 19 *: Y <- A, B"}},
    // Subscript and list item assignment: the target is argument 1.
    {"x[2,] = 0;", {"2 ASSIGN X | 31 [: <- X, *LIT1001, (), *LIT1002"}},
    {"x[i, j] = v + 1;",
     {"2 ASSIGN X | 9 +: #TEM1001 <- V, *LIT1001 | 31 [: <- X, I, J, #TEM1001"}},
    {"x[+1] = 2;", {"2 ASSIGN X | 31 [: <- X, *LIT1001, *LIT1002"}},
    {"l$2 = v;", {"2 ASSIGN L | 192 $: <- L, *LIT1001, V"}},
    {"l$a$3 = v;", {"2 ASSIGN L | 192 $: <- L, A, *LIT1001, V"}},
};

TEST_F(SemExpr, AssignmentsWriteIntoTheirTargets) {
  checkAll(std::begin(kAssignments), std::end(kAssignments));
}

const Case kPrecedence[] = {
    // Every level, lowest first: | & comparisons : // || + - * # @ @| >< <> /
    // prefix - ^, then ** ##, then postfix.
    {"r = a | b & c < d + e * -f ** g;",
     {"1 ASSIGN R | 20 **: #TEM1001 <- F, G | 17 -: #TEM1002 <- #TEM1001 | 19 *: #TEM1003 <- E, "
      "#TEM1002 | 9 +: #TEM1004 <- D, #TEM1003 | 1 <: #TEM1005 <- C, #TEM1004 | 8 &: #TEM1006 "
      "<- B, #TEM1005 | 7 |: R <- A, #TEM1006"}},
    {"r = a <= b; r = a > b; r = a >= b; r = a = b; r = a ^= b;",
     {"1 ASSIGN R | 2 <=: R <- A, B", "1 ASSIGN R | 5 >: R <- A, B",
      "1 ASSIGN R | 6 >=: R <- A, B", "1 ASSIGN R | 3 =: R <- A, B",
      "1 ASSIGN R | 4 ^=: R <- A, B"}},
    {"h = a // b || c : d;",
     {"1 ASSIGN H | 21 //: #TEM1001 <- A, B | 22 ||: #TEM1002 <- #TEM1001, C | 23 :: H <- "
      "#TEM1002, D"}},
    {"z = a # b >< c <> d / e - f;",
     {"1 ASSIGN Z | 11 #: #TEM1001 <- A, B | 13 ><: #TEM1002 <- #TEM1001, C | 14 <>: #TEM1003 <- "
      "#TEM1002, D | 12 /: #TEM1004 <- #TEM1003, E | 10 -: Z <- #TEM1004, F"}},
    {"z = a @ b; z = a @| b; z = ^a;",
     {"1 ASSIGN Z | 28 B: Z <- A, B", "1 ASSIGN Z | 94 B: Z <- A, B", "1 ASSIGN Z | 18 ^: Z <- A"}},
    // Left to right, except ** and ##, which group to the right.
    {"w = a - b - c;", {"1 ASSIGN W | 10 -: #TEM1001 <- A, B | 10 -: W <- #TEM1001, C"}},
    {"q = a ** b ** c;", {"1 ASSIGN Q | 20 **: #TEM1001 <- B, C | 20 **: Q <- A, #TEM1001"}},
    {"q = a ## b ** c ## d;",
     {"1 ASSIGN Q | 16 ##: #TEM1001 <- C, D | 20 **: #TEM1002 <- B, #TEM1001 | 16 ##: Q <- A, "
      "#TEM1002"}},
    {"v = -a ** 2;", {"1 ASSIGN V | 20 **: #TEM1001 <- A, *LIT1001 | 17 -: V <- #TEM1001"}},
    {"u = -a * b;", {"1 ASSIGN U | 17 -: #TEM1001 <- A | 19 *: U <- #TEM1001, B"}},
    {"q = a ** -b ** c;",
     {"1 ASSIGN Q | 17 -: #TEM1001 <- B | 20 **: #TEM1002 <- #TEM1001, C | 20 **: Q <- A, "
      "#TEM1002"}},
    {"t = x`; t = x`[1];",
     {"1 ASSIGN T | 25 `: T <- X", "1 ASSIGN T | 25 `: #TEM1001 <- X | 26 [: T <- #TEM1001, "
                                   "*LIT1001"}},
};

TEST_F(SemExpr, OperatorsFollowTheGrammarsPrecedence) {
  checkAll(std::begin(kPrecedence), std::end(kPrecedence));
}

const Case kCalls[] = {
    {"t = f(a, , b);", {"1 ASSIGN T | 0 F: T <- A, (), B"}},
    {"t = g();", {"1 ASSIGN T | 0 G: T <-"}},
    {"t = f(g(a), b + 1);",
     {"1 ASSIGN T | 0 G: #TEM1001 <- A | 9 +: #TEM1002 <- B, *LIT1001 | 0 F: T <- #TEM1001, "
      "#TEM1002"}},
    // A call grows past its first three slots.
    {"t = f(a, b, c, d, e, g, h);", {"1 ASSIGN T | 0 F: T <- A, B, C, D, E, G, H"}},
    // Subscripts and reductions.
    {"s = x[+, ];", {"1 ASSIGN S | 27 [: S <- X, $SUB0001, ()"}},
    {"s = x[+1];", {"1 ASSIGN S | 26 [: S <- X, *LIT1001"}},
    {"s = x[+1, 2];", {"1 ASSIGN S | 26 [: S <- X, *LIT1001, *LIT1002"}},
    {"s = x[#, +1];", {"1 ASSIGN S | 27 [: S <- X, $SUB0002, *LIT1001"}},
    {"s = x[<>, ><]; s = x[<:>, >:<]; s = x[:, ##];",
     {"1 ASSIGN S | 27 [: S <- X, $SUB0003, $SUB0004", "1 ASSIGN S | 27 [: S <- X, $SUB0005, $SUB0006",
      "1 ASSIGN S | 27 [: S <- X, $SUB0007, $SUB0008"}},
    {"s = x[, 3]; s = x[i];", {"1 ASSIGN S | 26 [: S <- X, (), *LIT1001", "1 ASSIGN S | 26 [: S <- X, I"}},
    {"s = x[a + b, ];", {"1 ASSIGN S | 9 +: #TEM1001 <- A, B | 26 [: S <- X, #TEM1001, ()"}},
    // A unary plus anywhere but at the start of a subscript changes nothing.
    {"e = +1;", {"1 ASSIGN E | 32 MOVE: E <- *LIT1001"}},
    {"f = g(+1);", {"1 ASSIGN F | 0 G: F <- *LIT1001"}},
    {"h = a * +b;", {"1 ASSIGN H | 19 *: H <- A, B"}},
    {"h = x[a + +b];", {"1 ASSIGN H | 9 +: #TEM1001 <- A, B | 26 [: H <- X, #TEM1001"}},
    // List constructors and items.
    {"k = [1, #b = 2];", {"1 ASSIGN K | 190 [: K <- *LIT1001, *LIT1002, *LIT1003"}},
    {"k = [a, b];", {"1 ASSIGN K | 190 [: K <- A, B, *LIT1001"}},
    {"k = [];", {"1 ASSIGN K | 190 [: K <- *LIT1001"}},
    {"k = [[1], #n = [2, 3]];",
     {"1 ASSIGN K | 190 [: #TEM1001 <- *LIT1001, *LIT1002 | 190 [: #TEM1002 <- *LIT1003, "
      "*LIT1004, *LIT1005 | 190 [: K <- #TEM1001, #TEM1002, *LIT1006"}},
    {"i = l$2; i = l$a$b;", {"1 ASSIGN I | 191 $: I <- L, *LIT1001", "1 ASSIGN I | 191 $: I <- L, A, B"}},
};

TEST_F(SemExpr, CallsSubscriptsAndLists) {
  checkAll(std::begin(kCalls), std::end(kCalls));
}

TEST_F(SemExpr, ConditionsOfIfTakeTheAllForm) {
  check({"if a < b then c = 1; else c = 2;",
                {"3 IF #TEM1001 | 158 <: #TEM1001 <- A, B", "1 ASSIGN C | 32 MOVE: C <- *LIT1001",
                 "10 ELSE", "1 ASSIGN C | 32 MOVE: C <- *LIT1002"}});
  fresh();
  // The governed statement goes on numbering the IF's temporaries.
  check({"if (a < b) & c then d = e + f;",
                {"3 IF #TEM1002 | 1 <: #TEM1001 <- A, B | 165 &: #TEM1002 <- #TEM1001, C",
                 "1 ASSIGN D | 9 +: D <- E, F"}});
  fresh();
  check({"if x then y = a + b * c;",
                {"3 IF X", "1 ASSIGN Y | 19 *: #TEM1001 <- B, C | 9 +: Y <- A, #TEM1001"}});
  fresh();
  check({"if f(a) + 1 then return (g(b));",
                {"3 IF #TEM1002 | 0 F: #TEM1001 <- A | 9 +: #TEM1002 <- #TEM1001, *LIT1001",
                 "9 RETURN #TEM1003 | 0 G: #TEM1003 <- B"}});
}

TEST_F(SemExpr, TemporariesStayDistinctPastNineThousand) {
  // 10000 operations in one statement: the names after #TEM9999 take
  // every digit instead of wrapping around.
  std::string src = "x = a";
  for (int i = 0; i < 10000; ++i) src += " + a";
  src += ";";
  ASSERT_EQ(run(src), 0) << log();
  const StmtRec* s = c().immed.stmts;
  ASSERT_NE(s, nullptr);
  std::set<std::string> names;
  int ops = 0;
  for (const OpRec* op = s->ops; op != nullptr; op = op->next, ++ops) {
    names.insert(semdouble::nameOf(op->slots[0].name));
  }
  EXPECT_EQ(ops, 10000);
  EXPECT_EQ(names.size(), 10000u);
  EXPECT_EQ(names.count("#TEM9999"), 1u);
  EXPECT_EQ(names.count("#TEM10999"), 1u);
  EXPECT_EQ(names.count("X"), 1u);
}

TEST_F(SemExpr, StatementsInErrorAttachNothingAndLeakNothing) {
  run("z = 1;");
  size_t blocks = c().blocks.size();
  size_t work = c().work.size();
  fresh();
  // An expression cut off after a literal and an open call, then a good
  // statement: what the failed one left is freed when the next begins.
  EXPECT_EQ(run("x = f(a + {1 2}, ;\nz = 1;"), 1);
  EXPECT_EQ(top(), std::vector<std::string>{"1 ASSIGN Z | 32 MOVE: Z <- *LIT1002"});
  EXPECT_EQ(c().blocks.size(), blocks);
  EXPECT_EQ(c().work.size(), work);
  EXPECT_EQ(c().doubleFrees, 0);
}

}  // namespace
