// Statement actions through the real parse engine: the items of each kind
// of statement, DO blocks, labels, format items, SUBMIT and data set option
// blocks, WHERE trees, the counters that hold groups back at the top level,
// and the name-literal checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "parser/parserstate.h"
#include "test_sem_double.h"

namespace {

using semdouble::nameOf;
using semdouble::SemParse;

// Each string in want is one rendered statement: its number and kind, then operations after a
// single bar, then items after a double bar. An item is written num/type:name, as in 5/3:*LIT1001.
struct Case {
  const char* source;
  std::vector<std::string> want;
};

class SemStmt : public SemParse {
 protected:
  // Takes a half-open range. Each case starts from fresh state, so its #TEM and *LIT numbers begin
  // at 1001 whatever ran before, and the trace names the source of a failing case.
  void checkAll(const Case* first, const Case* last) {
    for (const Case* k = first; k != last; ++k) {
      fresh();
      SCOPED_TRACE(k->source);
      EXPECT_EQ(run(k->source), 0) << log();
      EXPECT_EQ(top(), k->want);
    }
  }
};

// Items in source order: "num/type:name".
const Case kItems[] = {
    {"call sub(a, b + 1);",
     {"5 CALL ref=SUB | 9 +: #TEM1001 <- B, *LIT1001 || 4/0:A 4/0:#TEM1001"}},
    {"call sub;", {"5 CALL ref=SUB"}},
    {"run f(1, , x);", {"26 RUN ref=F || 4/0:*LIT1001 0/0 4/0:X"}},
    {"run;", {"26 RUN"}},
    {"goto lab; go to lab; link lab;",
     {"6 GOTO ref=LAB", "6 GO ref=LAB", "7 LINK ref=LAB"}},
    {"stop; abort; pause; resume; return; printnow; continue; leave;",
     {"8 STOP", "14 ABORT", "27 PAUSE", "28 RESUME", "9 RETURN", "64 PRINTNOW", "66 CONTINUE",
      "67 LEAVE"}},
    {"pause 'wait'; stop *; return (x + 1);",
     {"27 PAUSE || 5/0:*LIT1001", "8 STOP || 0/1", "9 RETURN #TEM1001 | 9 +: #TEM1001 <- X, *LIT1002"}},
    {"print x [rowname = rn colname = cn label = 'lab' format = best12.] 'text', y / (z + 1);",
     {"12 PRINT | 9 +: #TEM1001 <- Z, *LIT1003 || 5/0:X 5/1:RN 5/2:CN 5/3:*LIT1001 100/0 5/0:*LIT1002 "
      "0/8 5/0:Y 0/9 5/0:#TEM1001"}},
    {"show names; show storage x;", {"23 SHOW || 2/0:names", "23 SHOW || 2/0:storage 2/0:x"}},
    {"reset print nolog;", {"22 RESET || 4/0:print 4/0:nolog"}},
    {"free a b; free / c;", {"15 FREE || 4/0:A 4/0:B", "15 FREE || 0/0 4/0:C"}},
    {"store a module = m1; load module = (m1 m2) b; remove c;",
     {"20 STORE || 4/0:A 2/0:m1", "21 LOAD || 2/0:m1 2/0:m2 4/0:B", "19 REMOVE || 4/0:C"}},
    {"mattrib x rowname = r colname = c label = 'l' format = 8.2;",
     {"29 MATTRIB || 4/0:X 5/1:R 5/2:C 5/3:*LIT1001 100/0"}},
    {"package load pk (private);", {"65 PACKAGE || 2/3:load 2/10:pk 2/1:private"}},
    {"use work.a; edit b var _num_ nobs n; setin a point 3; close a b;",
     {"30 USE || 2/1:work 2/2:a", "31 EDIT || 2/2:b 3/11 4/20:N",
      "16 SETIN || 2/2:a 3/3 5/0:*LIT1001", "18 CLOSE || 2/2:a 2/2:b"}},
    {"create d from m [colname = cn]; read all var {x} into m; list next 5;",
     {"32 CREATE || 2/2:d 4/0:m 5/2:CN", "33 READ M || 3/1 3/10 5/0:*LIT1001",
      "37 LIST || 3/2 5/9:*LIT1002"}},
    {"sort data = a out = b by descending x y; index x y; purge; save;",
     {"39 SORT || 2/2:a 2/2:b 3/2 4/3:X 4/3:Y", "44 INDEX || 4/0:X 4/0:Y", "45 PURGE", "46 SAVE"}},
    {"summary var {x} class {c} stat {mean} opt {print};",
     {"47 SUMMARY || 3/10 5/0:*LIT1001 3/2 5/0:*LIT1002 3/1 5/0:*LIT1003 3/4 5/0:*LIT1004"}},
    {"window w rows=10 cmndline=cmd group=g #3 x; display w.g repeat;",
     {"50 WINDOW || 2/0:w 5/3:*LIT1001 5/8:CMD 2/10:g 5/33:*LIT1002 5/30:X",
      "52 DISPLAY || 2/1:w 2/2:g 0/21"}},
    {"infile 'f' length = l recfm = n lrecl = 80; input x 8.2 @3 y; file 'out' flowover;",
     {"40 INFILE || 5/0:*LIT1001 5/4:L 0/7 5/6:*LIT1002",
      "41 INPUT || 5/0:X 100/0 5/2:*LIT1003 5/0:Y", "42 FILE || 5/0:*LIT1004 0/1"}},
    {"put x best12. / y; closefile 'f';",
     {"43 PUT || 5/0:X 100/0 0/5 5/0:Y", "49 CLOSEFIL || 5/0:*LIT1001"}},
};

// An expression used as an item becomes an operation of the statement, and the item names its
// result: in call sub(a, b + 1) the sum goes to #TEM1001 and the second item is 4/0:#TEM1001.
TEST_F(SemStmt, StatementsCarryTheirItemsInSourceOrder) {
  checkAll(std::begin(kItems), std::end(kItems));
}

TEST_F(SemStmt, DoStatementsKeepTheirLoopParts) {
  ASSERT_EQ(run("do i = 1 to n + 1 by 2 while(i < 5) until(done); end; do data; end; do;"), 0)
      << log();
  const StmtRec* s = c().immed.stmts;
  ASSERT_NE(s, nullptr);
  // The TO bound is computed before the start value moves into I, so a bound that uses the loop
  // variable sees its old value. The statement's own list holds only these entry operations.
  EXPECT_EQ(semdouble::render(s),
            "4 DO I | 9 +: #TEM1001 <- N, *LIT1002 | 32 MOVE: I <- *LIT1001");
  // The other loop parts hang on the block. Literals are numbered in source order: 1001 is the
  // start, 1002 is in the bound, 1003 the step and 1004 the 5 of the WHILE.
  auto* d = static_cast<const DoBlock*>(s->block);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(nameOf(d->toVal.name), "#TEM1001");
  EXPECT_EQ(nameOf(d->byVal.name), "*LIT1003");
  EXPECT_NE(d->byVal.value, nullptr);
  EXPECT_EQ(nameOf(d->whileVal.name), "#TEM1002");
  // The WHILE comparison has its own operation list, apart from the entry operations, because a
  // loop condition must be evaluated again on each pass.
  ASSERT_NE(d->whileOps, nullptr);
  EXPECT_EQ(semdouble::renderOp(d->whileOps), "1 <: #TEM1002 <- I, *LIT1004");
  EXPECT_EQ(nameOf(d->untilVal.name), "DONE");
  // UNTIL names a variable directly, so there is nothing to compute and its list is null.
  EXPECT_EQ(d->untilOps, nullptr);
  EXPECT_EQ(d->data, 0);
  // Skips the END of the first loop to reach DO DATA; two steps further on is the last DO.
  const StmtRec* data = s->next->next;
  ASSERT_NE(data->block, nullptr);
  EXPECT_EQ(static_cast<const DoBlock*>(data->block)->data, 1);
  // Code that reads the block must therefore test for null first.
  EXPECT_EQ(data->next->next->block, nullptr);  // a plain DO group has none
}

TEST_F(SemStmt, FormatItemsSplitNameWidthAndDecimals) {
  ASSERT_EQ(run("print x [format = best12.] y [f = 5.2] z [format = $char10.];"), 0) << log();
  std::vector<const FlistRec*> f;
  for (const SlistRec* it = c().immed.stmts->items; it != nullptr; it = it->next) {
    // Format items are FlistRec records linked into the same list as plain items. Only the item
    // number tells them apart, so the cast is right for SL_FORMAT alone.
    if (it->num == SL_FORMAT) f.push_back(reinterpret_cast<const FlistRec*>(it));
  }
  ASSERT_EQ(f.size(), 3u);
  const char* names[] = {"BEST", "", "$CHAR"};
  const int16_t widths[] = {12, 5, 10};
  // A format without decimals, such as best12., stores 0.
  const int16_t decimals[] = {0, 2, 0};
  const char* texts[] = {"BEST12.", "5.2", "$CHAR10."};
  for (size_t i = 0; i < 3; ++i) {
    // The name and text fields have fixed widths, 32 and 43, and are read by length, not up to a
    // terminator.
    std::string name(f[i]->fmtName, 32);
    // Cuts the trailing blanks. For 5.2 the name is all blank: find_last_not_of gives npos, npos +
    // 1 wraps to 0, and the result is the empty string.
    EXPECT_EQ(name.substr(0, name.find_last_not_of(' ') + 1), names[i]);
    EXPECT_EQ(f[i]->width, widths[i]);
    EXPECT_EQ(f[i]->decimals, decimals[i]);
    std::string text(f[i]->fmtText, 43);
    EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), texts[i]) << i;
  }
}

TEST_F(SemStmt, LabelsMakeOneLabelStatementEach) {
  ASSERT_EQ(run("top: x = 1;\nif a then b = 2;\nagain: y = 2;\ngoto top;"), 0) << log();
  // A label becomes a statement of its own ahead of the one it marks, and GOTO refers to it by
  // name only.
  EXPECT_EQ(top(), (std::vector<std::string>{
                       "13 LABEL ref=TOP", "1 ASSIGN X | 32 MOVE: X <- *LIT1001", "3 IF A",
                       "1 ASSIGN B | 32 MOVE: B <- *LIT1002", "13 LABEL ref=AGAIN",
                       "1 ASSIGN Y | 32 MOVE: Y <- *LIT1003", "6 GOTO ref=TOP"}));
  fresh();
  // The IF's governed statement shares its label: still one label record.
  ASSERT_EQ(run("l1: if a then b = 1;"), 0) << log();
  EXPECT_EQ(top().front(), "13 LABEL ref=L1");
  // The three are LABEL, IF and the governed ASSIGN; a second label record would make four.
  EXPECT_EQ(top().size(), 3u);
}

TEST_F(SemStmt, SubmitBlocksAndDataSetOptions) {
  ASSERT_EQ(run("submit a b = 1 / r ok = okv;\nx <- 1\nendsubmit;\nsubmit;\nplain\nendsubmit;\n"
                "submit *;\nstar\nendsubmit;"),
            0)
      << log();
  const StmtRec* r = c().immed.stmts;
  auto* b = static_cast<const SubmitBlock*>(r->block);
  ASSERT_NE(b, nullptr);
  // A bare operand gives one item, while b = 1 gives two, the name and then its literal. The OK=
  // variable is shown as the statement's own name, not as an item.
  EXPECT_EQ(semdouble::render(r), "63 SUBMIT OKV || 4/0:a 4/0:b 5/0:*LIT1001 2/0:r");
  EXPECT_EQ(b->kind, SUBMIT_R);
  // Substitution is on when SUBMIT lists names or a star, and off for a bare SUBMIT.
  EXPECT_EQ(b->subst, 1);
  EXPECT_EQ(b->ok, 1);
  // The text is what stands between the two statements, without the line breaks around it; its
  // length comes from textLen.
  EXPECT_EQ(std::string(b->text, static_cast<size_t>(b->textLen)), "x <- 1");
  // With substitution on, the text to run is not known at parse time, so it stays null.
  EXPECT_EQ(b->runText, nullptr);
  EXPECT_EQ(c().cs.resync, 1u);
  auto* plain = static_cast<const SubmitBlock*>(r->next->block);
  EXPECT_EQ(plain->kind, SUBMIT_HOST);
  EXPECT_EQ(plain->subst, 0);
  // Without substitution the text runs as written, and runText is the same pointer, not a copy.
  // Code that releases both must not free the block twice.
  EXPECT_EQ(plain->runText, plain->text);
  EXPECT_EQ(plain->runLen, 5);
  auto* star = static_cast<const SubmitBlock*>(r->next->next->block);
  EXPECT_EQ(star->all, 1);
  EXPECT_EQ(star->subst, 1);

  fresh();
  ASSERT_EQ(run("use work.a (keep=x  pw=secret where=(y > 1));"), 0) << log();
  // Passes over the items of the data set name to the option block's item.
  const SlistRec* it = c().immed.stmts->items;
  while (it != nullptr && it->num != 10) it = it->next;
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(nameOf(it->name), "DSOPTION");
  // The options are kept as raw text: case, the double blank and the inner parentheses survive,
  // and only the outer pair is dropped. The scan must therefore match nested parentheses to find
  // the end.
  EXPECT_EQ(std::string(it->text), "keep=x  pw=secret where=(y > 1)");
  EXPECT_EQ(it->type, 32);
}

TEST_F(SemStmt, WhereClausesBecomeTrees) {
  ASSERT_EQ(run("use a where(x > 1 & y =: 'a' | z ^? 'b' & (v < 2 | w = 3));"), 0) << log();
  const StmtRec* s = c().immed.stmts;
  // ((x > 1 & y =: 'a') | (z ^? 'b' & (v < 2 | w = 3)))
  std::function<std::string(const WhereNode*)> show = [&](const WhereNode* n) -> std::string {
    // Prints a tree in infix form. A node with a left child is a connector, any other is a
    // comparison shown as name, operator number and operand. An unexpected null or connector shows
    // as a question mark instead of crashing the test.
    if (n == nullptr) return "?";
    if (n->left != nullptr) {
      return "(" + show(n->left) + (n->op == WOP_OR ? " | " : n->op == WOP_AND ? " & " : " ? ") +
             show(n->right) + ")";
    }
    return nameOf(n->name) + " " + std::to_string(n->op) + " " +
           (n->item != nullptr ? nameOf(n->item->name) : std::string("-"));
  };
  auto* root = static_cast<const WhereNode*>(s->block);
  // AND binds tighter than OR, so the OR is the root, and the source parentheses keep V and W
  // together below the right-hand AND.
  EXPECT_EQ(show(root),
            "((X 5 *LIT1001 & Y 95 *LIT1002) | (Z 97 *LIT1003 & (V 1 *LIT1004 | W 3 *LIT1005)))");
  EXPECT_EQ(root->prev, nullptr);

  fresh();
  // More than 19 connectors at one level.
  std::string many = "use a where(x = 1";
  // The opening comparison plus 20 more makes 20 connectors, one over the limit.
  for (int i = 0; i < 20; ++i) many += " & x = 1";
  EXPECT_EQ(run(many + ");"), 1);
  EXPECT_NE(log().find("176-23"), std::string::npos) << log();
}

// The steps form one running sequence with no fresh() in between; each expects the counters that
// its predecessors left, which is why a failed parse stops the test.
TEST_F(SemStmt, TopLevelGroupsAreHeldUntilComplete) {
  CoreState& cs = c().cs;
  struct Step {
    const char* unit;
    uint32_t doDepth;
    // At depth 0 a 1 means that an IF is complete but may still get an ELSE. An ELSE clause, an
    // unrelated statement or P_U_S_H_E_N_D settles it and brings the count back to 0.
    uint32_t pendingIf;
  };
  const Step steps[] = {
      {"do;", 1, 0},       {"x = 1;", 1, 0},    {"do;", 2, 0},      {"end;", 1, 0},
      {"end;", 0, 0},      {"if a then b = 1;", 0, 1}, {"else c = 1;", 0, 0},
      {"if a then do;", 1, 2}, {"end;", 0, 1}, {"y = 2;", 0, 0},
      {"if a then b = 1;", 0, 1}, {"P_U_S_H_E_N_D;", 0, 0},
  };
  for (const Step& st : steps) {
    ASSERT_EQ(run(st.unit), 0) << st.unit << log();
    // The nested DO shows the count: 1, 1, 2, 1, 0. In the IF with a DO group, END lowers the
    // depth to 0 and pendingIf from 2 to 1, since an ELSE may still follow.
    EXPECT_EQ(cs.doDepth, st.doDepth) << st.unit;
    EXPECT_EQ(cs.pendingIf, st.pendingIf) << st.unit;
    // Each unit is parsed in a new session, so the counters have to live in the core state to
    // survive from one unit to the next.
    hkParseSessionFree(session_);
    session_ = hkParseSessionCreate();
    cs.session = session_;
  }
}

TEST_F(SemStmt, NameLiteralsFollowTheNameRule) {
  // Under the default rule a name literal is refused.
  EXPECT_EQ(run("'my x'n = 1;"), 1);
  EXPECT_NE(log().find("ERROR 176-200: The name literal 'my x'n is not allowed"), std::string::npos)
      << log();
  fresh();
  // This rule accepts the blank in MY X. Letters are still raised to upper case, and 'ab'n is a
  // name and not a character value, so Z is moved from AB and no second literal is made.
  c().cs.varNameRule = 4;
  EXPECT_EQ(run("'my x'n = 1; z = 'ab'n;"), 0) << log();
  EXPECT_EQ(top(), (std::vector<std::string>{"1 ASSIGN MY X | 32 MOVE: MY X <- *LIT1001",
                                              "1 ASSIGN Z | 32 MOVE: Z <- AB"}));
  fresh();
  // Under this rule '#a'n is refused with 176-201, a different message from the default rule's
  // 176-200.
  c().cs.varNameRule = 5;
  EXPECT_EQ(run("y = '#a'n;"), 1);
  EXPECT_NE(log().find("ERROR 176-201: A name literal of 5 characters"), std::string::npos)
      << log();
}

TEST_F(SemStmt, LongNamesAreCutToTheLimit) {
  // In this test the field acts as the limit on name length: the ten letters of abcdefghij are cut
  // to eight. It is only a warning, so the statement compiles, and names that agree in their first
  // eight characters become one.
  c().cs.stmtHostWord = 8;
  EXPECT_EQ(run("abcdefghij = 1;"), 0);
  EXPECT_EQ(top(), std::vector<std::string>{"1 ASSIGN ABCDEFGH | 32 MOVE: ABCDEFGH <- *LIT1001"});
  EXPECT_NE(log().find("WARNING 176-51: The name ABCDEFGHIJ is longer than 8 characters"),
            std::string::npos)
      << log();
}

TEST_F(SemStmt, TheActionTraceNamesEveryAction) {
  c().cs.semTrace = 1;
  ASSERT_EQ(run("x = f(a, 1);"), 0);
  // The whole output is compared, so a changed order of actions, argument count or column width
  // fails here. The target passes through STARG, F and A each through OPNAM and NAME8, the number
  // through LTNM1, and SBEXP follows each of the two arguments before OPGEN.
  EXPECT_EQ(out(),
            ".sem. act   2  STMT args=  1\n"
            ".sem. act   5 STARG args=\n"
            ".sem. act  10 OPINI args=\n"
            ".sem. act  12 OPNAM args=\n"
            ".sem. act  33 NAME8 args=\n"
            ".sem. act  15 OPFUN args=  4\n"
            ".sem. act  12 OPNAM args=\n"
            ".sem. act  33 NAME8 args=\n"
            ".sem. act  16 SBEXP args=\n"
            ".sem. act  21 LTNM1 args=\n"
            ".sem. act  16 SBEXP args=\n"
            ".sem. act  14 OPGEN args=\n"
            ".sem. act   7  STOP args=  1\n"
            ".sem. act   3 STEND args=\n");
}

}  // namespace
