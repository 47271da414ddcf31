// The parse engine over the generated tables: statements give the semantic
// actions the grammar calls for, keyword-spelled names read as meant, bad
// input gives one numbered message and the next statement parses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/session.h"
#include "platform/parse/parse_grammar.h"
#include "test_parse_harness.h"

using parsetest::Harness;
using parsetest::Unit;

namespace {

// Joins the statement codes of all units into one list, in reading order, so that a case can state
// its codes without saying how the text divides into units: "do; end;" is simply {4, 11}.
std::vector<int> allStmts(const std::vector<Unit>& units) {
  std::vector<int> out;
  for (const Unit& u : units)
    for (int k : u.stmts()) out.push_back(k);
  return out;
}

// The token texts the given entry received, in order.
std::vector<std::string> tokensOf(const Unit& u, const std::string& entry) {
  // The match is on the whole entry string, arguments included, so "STOP 5,2" picks out just that
  // form of STOP. An entry that never ran gives an empty list, which fails a comparison rather
  // than crashing it.
  std::vector<std::string> out;
  for (const auto& e : u.events)
    if (e.entry() == entry) out.push_back(e.text);
  return out;
}

// One input with the codes it must give over all its units. Nested statements count one by one:
// "if a then if b then c = 1;" expects {3, 3, 1}, two IFs and an assignment.
struct CorpusCase {
  const char* text;
  std::vector<int> stmts;
};

}  // namespace

// Every statement kind of the grammar parses, each with its statement code.
TEST(ParseEngine, CorpusOfStatementKinds) {
  // Different spellings may share a code, and the table pins this down: "goto" and "go to" both
  // give 6, "save" and "force" both give 46. The lone ";" is a statement with code 0, while the
  // last entry must give no statement code at all.
  const std::vector<CorpusCase> cases = {
      {"leave;", {67}},
      {"continue;", {66}},
      {"package load mypkg;", {65}},
      {"package install 'p.zip' (private version='1.0');", {65}},
      {"submit x;\nbody\nendsubmit;", {63}},
      {"list all var {a b} where(x = 1);", {37}},
      {"purge;", {45}},
      {"save;", {46}},
      {"force;", {46}},
      {"index a b;", {44}},
      {"delete point 3;", {38}},
      {"find all where(x > 1) into p;", {36}},
      {"close a work.b;", {18}},
      {"replace all var x;", {35}},
      {"append from m[rowname=r];", {34}},
      {"read next 2 var _num_ into m[rowname=r];", {33}},
      {"setout a;", {17}},
      {"setin a point 3;", {16}},
      {"create work.a var {x y};", {32}},
      {"edit a where(x > 1 & y ^= 'a' | z ? 'b');", {31}},
      {"use a(keep=x) nobs n;", {30}},
      {"window w rows=10 columns=20 color='red' group=g @3 x protect=yes;", {50}},
      {"display w.g repeat, w.h bell;", {52}},
      {"sort data=a out=b by descending x y;", {39}},
      {"closefile 'f.txt';", {49}},
      {"put x 8.2 @5 y $ / 'text';", {43}},
      {"input x y best12.;", {41}},
      {"file 'out.txt' lrecl=80 recfm=n;", {42}},
      {"infile 'in.txt' missover length=len;", {40}},
      {"remove module=f x;", {19}},
      {"store module=(f g) x;", {20}},
      {"load x;", {21}},
      {"summary var {x} class {g} stat {mean} opt {noprint};", {47}},
      {"mattrib x rowname=r colname=c label='L' format=best8.;", {29}},
      {"resume;", {28}},
      {"pause 'msg';", {27}},
      {"pause *;", {27}},
      {"run f(1, x);", {26}},
      {"abort;", {14}},
      {"stop 3;", {8}},
      {"goto lab;", {6}},
      {"go to lab;", {6}},
      {"free / a b;", {15}},
      {"return(x);", {9}},
      {"link lab;", {7}},
      {"call f(x, , 2) out=y;", {5}},
      {"end;", {11}},
      {"do i = 1 to 10 by 2 while(x) until(y);", {4}},
      {"printnow;", {64}},
      {"print x [c=cn r=rn format=5.2] , 'text' / y (a+b) {1 2};", {12}},
      {"x = 1;", {1}},
      {"x[1,2] = 3;", {1}},
      {"x$1 = 2;", {1}},
      {"x = a` * b[+, <:>] @ c ** 2 // d || e < f & g | h;", {1}},
      {"x = [#name = 1, 2, [3]]$name;", {1}},
      {"x = {1 -2 . .a, 'a' b 3*, [2] 4} # f(,1) ## g() >< h <> i;", {1}},
      {"show names;", {23}},
      {"reset storage = work.s log;", {22}},
      {"moptions noprint;", {22}},
      {";", {0}},
      {"if x > 1 then y = 2; else y = 3;", {3, 1, 10, 1}},
      {"if a then if b then c = 1;", {3, 3, 1}},
      {"start f(a, b : const = 2) global(g, h); x = a; finish f;", {24, 1, 25}},
      {"start; finish;", {24, 25}},
      {"P_U_S_H_E_N_D;", {}},
  };
  // A fresh harness for each case keeps one text's parse state, such as a module opened by
  // "start;", from reaching the next.
  for (const auto& c : cases) {
    Harness h;
    std::vector<Unit> units = h.all(c.text);
    // Units are checked one by one because a right list of codes alone would not show that a unit
    // also carried an error or a message. Type 1 is a statement parsed without error; elsewhere in
    // these tests 2 marks a failed one and 0 the end of input.
    for (const Unit& u : units) {
      EXPECT_EQ(u.type, 1) << c.text;
      EXPECT_EQ(u.error, 0) << c.text << ": " << u.sequence();
      EXPECT_TRUE(u.messages.empty()) << c.text;
    }
    EXPECT_EQ(allStmts(units), c.stmts) << c.text;
  }
}

// Compares the full run of semantic actions, joined by " | ", so an action that is missing, extra
// or out of order fails the case. The corpus test above would not notice this, as it looks at
// statement codes only.
TEST(ParseEngine, ActionSequencesFollowTheGrammar) {
  struct Seq {
    const char* text;
    const char* actions;
  };
  // An operator is announced where it stands and completed once its right operand is known. In "x
  // = a + b;" OP 9 comes between the two OPNAM entries and OPGEN after the second. For "-a**2"
  // both OPGEN entries come at the end, the first for OP 20 and the second for the prefix operator
  // OP 17,1.
  const Seq cases[] = {
      {"x = a + b;", "STMT 1 | STARG | OPINI | OPNAM | NAME8 | OP 9 | OPNAM | NAME8 | OPGEN | STOP 1 | STEND"},
      // "**" binds tighter than the prefix "-": it is reduced first.
      {"x = -a**2;",
       "STMT 1 | STARG | OPINI | OP 17,1 | OPNAM | NAME8 | OP 20 | LTNM1 | OPGEN | OPGEN | STOP 1 | STEND"},
      {"x[1,2] = 3;",
       "STMT 1 | STARG | OPINI | OPNAM | OPFUN 6 | LTNM1 | SBEXP | LTNM1 | SBEXP | LTNM1 | SBEXP | OPGEN | STOP 4 | "
       "STEND"},
      {"edit a where(x > 1 & y ^= 'a');",
       "STMT 31 | STLST 2,2 | NAME8 | S 0 | S 1 | S 2,5 | LTNM1 | STOP 5,3 | S 3 | S 2,8 | S 1 | S 2,4 | LTCHR:20 | "
       "STOP 5,3 | S 3 | S 4 | S 5 | STEND"},
      {"do i = 1 to 9 while(x);",
       "STMT 4 | SPECL 2 | STARG | SPECL 102 | OPINI | LTNM1 | STOP 1 | OPINI | LTNM1 | DOOP 2 | SPECL 102 | OPINI | "
       "OPNAM | NAME8 | DOOP 4 | SPECL 102 | STEND"},
      {"start f(a, b=2) global(g);",
       "STMT 24 | STREF | NAME8 | ADDAR 4,0 | ADDAR 4,0 | PRSTA 1 | OPINI | LTNM1 | PRSTO 1 | STLMC 4,1 | STEND"},
      // f() has no argument, [] no item; call f(,x) has an empty first argument.
      {"x = f();", "STMT 1 | STARG | OPINI | OPNAM | NAME8 | OPFUN 4 | OPGEN | STOP 1 | STEND"},
      {"x = [];", "STMT 1 | STARG | OPINI | OP 0,4 | LTINT | LITPU | LITPO:42 | LTEND | SBEXP | OPGEN | STOP 1 | STEND"},
      {"call f(,x);", "STMT 5 | STREF | NAME8 | STLST 0,0 | OPINI | OPNAM | NAME8 | STOP 3 | STEND"},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<Unit> units = h.all(c.text);
    // Must stop the test on a mismatch, since units[0] is read next and would not exist if nothing
    // had been parsed.
    ASSERT_EQ(units.size(), 1u) << c.text;
    EXPECT_EQ(units[0].sequence(), c.actions) << c.text;
  }
}

// Looks at STEND from two sides. The harness's events list the arguments the grammar gives the
// action, of which there are none; the raw record still carries the statement code in args[0],
// which a consumer needs to know what has just ended.
TEST(ParseEngine, StendOfFinishReadsItsStatementCode) {
  Harness h;
  std::vector<Unit> units = h.all("start m; x = 1; finish m;");
  ASSERT_EQ(units.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& last = units[i].events.back();
    ASSERT_EQ(last.action, SEM_STEND);
    EXPECT_EQ(last.args, std::vector<int>{}) << "no arguments of its own";
  }
  // The record's first argument word carries the unit's statement code.
  struct Probe {
    // A static member function, because the parser takes a plain function pointer and C++ allows
    // no function definition inside a function body. What would otherwise be captured comes in
    // through ctx, the vector given as the last argument of hkParserCreate.
    static void action(void* ctx, const ParseToken*, const SemRecord* r) {
      if (r->action == SEM_STEND) static_cast<std::vector<int>*>(ctx)->push_back(r->args[0]);
    }
  };
  zhostblock = hkHostBlock();
  std::vector<int> words;
  // Built directly and not through the harness, so that the callback sees the SemRecord itself.
  // The address of words is handed over here, so the vector has to outlive the parsing loop.
  HkParser* p = hkParserCreate(qorsemtables(), nullptr, &Probe::action, &words);
  HkParseSession* s = hkParseSessionCreate();
  hkParseSourceAddText(s, "start m; x = 1; finish m;", "t");
  // The body is empty because the callback does the work during each call; the loop ends when
  // hkParseNext returns 0 at the end of the input.
  while (hkParseNext(s, p) != 0) {
  }
  // One code for each unit: 24 for START, 1 for the assignment, 25 for FINISH.
  EXPECT_EQ(words, (std::vector<int>{24, 1, 25}));
}

// Words such as print, data or c are keywords in some places and ordinary names in others. Each
// block checks both the statement code chosen and, where it matters, the token that reached the
// action, because a right code with the wrong token would still be a misreading.
TEST(ParseEngine, KeywordSpelledWordsReadAsMeant) {
  {
    Harness h;
    auto u = h.all("print x;");
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].stmts(), std::vector<int>{12});
    EXPECT_EQ(tokensOf(u[0], "STOP 5,2"), std::vector<std::string>{"x"});
  }
  {
    Harness h;
    auto u = h.all("print = 1;");
    EXPECT_EQ(u[0].stmts(), std::vector<int>{1});
    EXPECT_EQ(tokensOf(u[0], "STARG"), std::vector<std::string>{"print"});
  }
  {
    Harness h;
    auto u = h.all("do data;");
    EXPECT_EQ(u[0].stmts(), std::vector<int>{4});
    // DOOP 7 marks the DO DATA form. It must be absent in the next block, where "=" after the same
    // two words makes data a loop variable, so the choice depends on the token following "data".
    EXPECT_EQ(u[0].count("DOOP 7"), 1);
  }
  {
    Harness h;
    auto u = h.all("do data = 1 to 3;");
    EXPECT_EQ(u[0].stmts(), std::vector<int>{4});
    EXPECT_EQ(u[0].count("DOOP 7"), 0);
    EXPECT_EQ(tokensOf(u[0], "STARG"), std::vector<std::string>{"data"});
  }
  {
    Harness h;
    auto u = h.all("x = c + r;");
    EXPECT_EQ(u[0].error, 0);
    EXPECT_EQ(tokensOf(u[0], "OPNAM"), (std::vector<std::string>{"c", "r"}));
  }
  {
    Harness h;
    auto u = h.all("x = {a c};");
    EXPECT_EQ(u[0].error, 0);
    // Inside a literal a bare word is a value, so c arrives here just like a, although the same
    // letter is an option keyword in "print x [c=cn]".
    EXPECT_EQ(tokensOf(u[0], "LTCHR:24 0"), (std::vector<std::string>{"a", "c"}));
  }
  // More of the same: the prediction table alone decides.
  const std::pair<const char*, std::vector<int>> more[] = {
      {"print print;", {12}},  {"if = 3;", {1}},          {"end = print + do;", {1}},
      {"run = start;", {1}},   {"print x[r = rn];", {12}}, {"data = {data};", {1}},
      {"do; end;", {4, 11}},   {"call print(c, r);", {5}}, {"reset print;", {22}},
  };
  // The codes are taken over all units because "do; end;" makes two. The error byte is checked as
  // well, since a misread keyword could still give the right code before failing.
  for (const auto& [text, stmts] : more) {
    Harness h;
    auto u = h.all(text);
    EXPECT_EQ(allStmts(u), stmts) << text;
    for (const auto& x : u) EXPECT_EQ(x.error, 0) << text << ": " << x.sequence();
  }
}

// An input that must give exactly one message and leave the parser able to go on. The name appears
// in every failure text, which keeps the megabyte-long inputs out of the output.
struct BadCase {
  std::string name;
  std::vector<std::string> files;  // the last ends with a good statement
  // The number of the single message expected over all units of the case.
  int message;
};

// Bad input: one numbered message, the statement dropped, the next one parsed.
TEST(ParseEngine, BadInputGivesOneMessageAndParsingGoesOn) {
  // The leading newline matters: an unterminated string ends with its line, so the good statement
  // has to start on a new one or it would be swallowed by the string.
  const std::string ok = "\nok = 1;";
  // The unterminated comment and the cut-off statement put the good statement in a second file,
  // because only the end of the first file ends them. The binary case gives its length, 11,
  // explicitly: the text holds a zero byte, at which a string built from a plain char pointer
  // would stop. The long line expects 400 and not 403, since "@" is an operator and the fault is
  // one of syntax, reported once however often it is repeated.
  const std::vector<BadCase> cases = {
      {"unterminated string", {"x = 'abc;" + ok}, 401},
      {"unterminated comment", {"x = 1; /* never closed", "ok = 1;"}, 402},
      {"stray character", {"x = 1 ~ 2;" + ok}, 403},
      {"binary bytes", {std::string("\x01\x02\xff\x00 x = 1;", 11) + ok}, 403},
      {"unbalanced open", {"x = (1 + 2;" + ok}, 400},
      {"unbalanced close", {"x = 1 + 2);" + ok}, 400},
      {"unbalanced bracket", {"x = a[1;" + ok}, 400},
      {"unbalanced brace", {"x = {1 2;" + ok}, 400},
      {"garbage first", {") x = 1;" + ok}, 400},
      {"cut off at end of file", {"x = 1 +", "ok = 1;"}, 404},
      {"1 MB string", {"x = '" + std::string(1 << 20, 'a') + "';" + ok}, 405},
      {"1 MB line", {"x = 1" + std::string(1 << 20, '@') + ";" + ok}, 400},
      {"5000 nested parentheses",
       {"x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + ";" + ok}, 410},
      {"bad date", {"x = '31feb2021'd;" + ok}, 406},
      {"bad time", {"x = '10:75't;" + ok}, 406},
      {"number too large", {"x = 1e999;" + ok}, 407},
  };
  for (const auto& c : cases) {
    Harness h;
    // Adds every file but the last, which goes in through all() below. Writing i + 1 < size() also
    // avoids the unsigned wrap that size() - 1 would give for an empty list.
    for (size_t i = 0; i + 1 < c.files.size(); ++i) h.add(c.files[i], "file" + std::to_string(i));
    std::vector<Unit> units = h.all(c.files.back());
    ASSERT_FALSE(units.empty()) << c.name;
    std::vector<int> messages;
    // Messages are pooled over all units, so the comparison below also fails if a second message
    // turns up in a later unit, the good statement included.
    for (const Unit& u : units) messages.insert(messages.end(), u.messages.begin(), u.messages.end());
    EXPECT_EQ(messages, std::vector<int>{c.message}) << c.name;
    // Recovery is proven by the last unit: an error-free assignment whose target is "ok". The
    // target is compared because the remains of the bad statement could also look like an
    // assignment.
    const Unit& last = units.back();
    EXPECT_EQ(last.stmts(), std::vector<int>{1}) << c.name;
    EXPECT_EQ(last.error, 0) << c.name;
    EXPECT_EQ(tokensOf(last, "STARG"), std::vector<std::string>{"ok"}) << c.name;
  }
}

// The first semicolon ends the bad unit even though a parenthesis is still open, so "y = 2;" on
// the same line is parsed as a statement of its own. The failed unit has type 2 and error 1, and
// still closes with STEND, so a consumer can rely on that action to end its work on the unit.
TEST(ParseEngine, ErrorSetsTheErrorByteAndEndsTheUnitAtItsSemicolon) {
  Harness h;
  h.add("x = (1 + ; y = 2;");
  Unit bad = h.next();
  EXPECT_EQ(bad.type, 2);
  EXPECT_EQ(bad.error, 1);
  EXPECT_EQ(bad.messages, std::vector<int>{400});
  EXPECT_EQ(bad.events.back().action, SEM_STEND);
  Unit good = h.next();
  EXPECT_EQ(good.error, 0);
  EXPECT_EQ(tokensOf(good, "STARG"), std::vector<std::string>{"y"});
  EXPECT_EQ(h.next().type, 0);
}

// Without a semicolon the end of input ends the statement: message 404, error 1, and STEND still
// comes last.
TEST(ParseEngine, StatementCutOffAtTheEndOfInput) {
  Harness h;
  h.add("x = 1");
  Unit u = h.next();
  EXPECT_EQ(u.messages, std::vector<int>{404});
  EXPECT_EQ(u.error, 1);
  EXPECT_EQ(u.events.back().action, SEM_STEND);
  EXPECT_EQ(h.next().type, 0);
  // Asking again after the end gives type 0 again, with no second message or repeated unit.
  EXPECT_EQ(h.next().type, 0);
}

// A module's START and FINISH must each reach the consumer even when their own statement is wrong;
// otherwise the statements between them would be taken as lying outside the module, or the module
// would never close. Hence one STEND and the codes 24 and 25 in spite of error 1.
TEST(ParseEngine, StartAndFinishKeepTheirBracketsThroughErrors) {
  Harness h;
  std::vector<Unit> u = h.all("start f(a b);\nx = 1;\nfinish f g;\ny = 2;");
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[0].error, 1);
  EXPECT_EQ(u[0].stmts(), std::vector<int>{24});
  EXPECT_EQ(u[0].count("STEND"), 1);
  EXPECT_EQ(u[1].stmts(), std::vector<int>{1});
  EXPECT_EQ(u[2].error, 1);
  EXPECT_EQ(u[2].stmts(), std::vector<int>{25});
  EXPECT_EQ(u[2].count("STEND"), 1);
  EXPECT_EQ(u[3].error, 0);
  // Only STMT and STEND run once the error is found.
  for (const auto& e : u[2].events) {
    if (e.action == SEM_STEND) break;
    // STREF and NAME8 are allowed since they belong to the name f, which is read before the error
    // at g.
    EXPECT_TRUE(e.action == SEM_STMT || e.action == SEM_STREF || e.action == SEM_NAME8) << e.entry();
  }
}

TEST(ParseEngine, Labels) {
  Harness h;
  // Four lines give five units. In "a: b: y = 2;" a unit carries one label, so "a" gets an empty
  // statement, code 0, and "b" goes with the assignment.
  std::vector<Unit> u = h.all("lab: x = 1;\na: b: y = 2;\nz = 3;\n" + std::string(40, 'q') + ": w = 4;");
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u[0].label, "lab");
  EXPECT_EQ(u[0].stmts(), std::vector<int>{1});
  EXPECT_EQ(u[1].label, "a");
  EXPECT_EQ(u[1].stmts(), std::vector<int>{0});
  EXPECT_EQ(u[2].label, "b");
  EXPECT_EQ(u[2].stmts(), std::vector<int>{1});
  EXPECT_EQ(u[3].label, "");
  // The label of 40 characters is cut to the first 32 and reported with 409, but error stays 0:
  // the statement itself is kept and can run.
  EXPECT_EQ(u[4].label, std::string(32, 'q'));
  EXPECT_EQ(u[4].messages, std::vector<int>{409});
  EXPECT_EQ(u[4].error, 0);
}

TEST(ParseEngine, CommentsAndCommentStatements) {
  Harness h;
  std::vector<Unit> u = h.all("/* a\n comment */ x = 1; * a comment statement\n over lines;\n y /* in */ = 2;");
  // Two units, not three: a statement starting with "*" is skipped up to its semicolon, across the
  // line end, and leaves no unit behind. A comment between y and "=" does not split the statement.
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(tokensOf(u[0], "STARG"), std::vector<std::string>{"x"});
  EXPECT_EQ(tokensOf(u[1], "STARG"), std::vector<std::string>{"y"});
  EXPECT_EQ(u[1].error, 0);
}

TEST(ParseEngine, SubmitBodyIsCapturedUpToEndsubmit) {
  Harness h;
  std::vector<Unit> u =
      h.all("submit x / r;\nline one\n  line two\nendsubmit;\ny = 1;\nsubmit; endsubmit; z = 2;");
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[0].submitRc, 0);
  // Lines are joined by CR LF whatever the source used. The line end after "submit x / r;" and the
  // one before "endsubmit" are not part of the body, while the blanks leading the second line are
  // kept.
  EXPECT_EQ(u[0].submitText, "line one\r\n  line two");
  EXPECT_EQ(tokensOf(u[1], "STARG"), std::vector<std::string>{"y"});
  EXPECT_EQ(u[2].submitRc, 0);
  // With "submit; endsubmit;" on one line the body is empty but properly closed, so the return
  // code is 0, and the text after it is parsed as usual.
  EXPECT_EQ(u[2].submitText, "");
  EXPECT_EQ(tokensOf(u[3], "STARG"), std::vector<std::string>{"z"});
  for (const Unit& x : u) EXPECT_EQ(x.error, 0);
}

// A body cannot run on into the next file. At the end of a.qor the capture stops with code 1 and
// message 408, and "ok = 1;" is parsed as a statement instead of becoming submitted text.
TEST(ParseEngine, SubmitBodyNotClosedBeforeTheEndOfItsFile) {
  Harness h;
  h.add("submit;\nline\n", "a.qor");
  std::vector<Unit> u = h.all("ok = 1;");
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].submitRc, 1);
  EXPECT_EQ(u[0].messages, std::vector<int>{408});
  EXPECT_EQ(tokensOf(u[1], "STARG"), std::vector<std::string>{"ok"});
}

TEST(ParseEngine, DataSetOptionsAreReadAsRawTokens) {
  Harness h;
  std::vector<Unit> u = h.all("use a(keep=x  y where=(z>1)) var {x};\nuse b(keep=x;\nok = 1;");
  ASSERT_EQ(u.size(), 3u);
  // Nested parentheses are counted: the ")" closing "(z>1" belongs to the list, and the one after
  // it ends the list and is not recorded.
  EXPECT_EQ(u[0].raw, (std::vector<std::string>{"keep", "=", "x", "y", "where", "=", "(", "z", ">", "1", ")"}));
  // The number of blanks before each token, in step with raw: the two blanks before y give 2 at
  // index 3, the one before where gives 1 at index 4. With these the option text can be put
  // together again with its spacing.
  EXPECT_EQ(u[0].rawBlanks, (std::vector<int>{0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(u[0].error, 0);
  EXPECT_EQ(u[0].count("STLMC 3,10"), 1);
  // At ";" the list ends and the ";" still ends the statement.
  EXPECT_EQ(u[1].raw, (std::vector<std::string>{"keep", "=", "x"}));
  EXPECT_EQ(u[1].error, 0);
  EXPECT_EQ(tokensOf(u[2], "STARG"), std::vector<std::string>{"ok"});
}

// Submitted text goes in front of what is still unread, text submitted at the end goes behind it.
// With "a" already read, p is therefore parsed before b and c, and q after them, although q was
// handed over first.
TEST(ParseEngine, PushedAndQueuedText) {
  Harness h;
  h.add("a = 1; b = 2;\nc = 3;");
  EXPECT_EQ(tokensOf(h.next(), "STARG"), std::vector<std::string>{"a"});
  const char* q = "q = 1;";
  const char* p = "p = 1;";
  ASSERT_EQ(hkParseSubmitEnd(h.session, q, 6), 0);
  ASSERT_EQ(hkParseSubmit(h.session, p, 6), 0);
  std::vector<std::string> order;
  // Uses at(0), so a unit without an assignment target throws and fails the test instead of
  // reading past an empty vector.
  for (Unit u = h.next(); u.type != 0; u = h.next()) order.push_back(tokensOf(u, "STARG").at(0));
  EXPECT_EQ(order, (std::vector<std::string>{"p", "b", "c", "q"}));

  // Each piece ends on a token boundary: "x = 1" and "2;" are not "12".
  Harness k;
  k.add("");
  // The later push is read first, so the pieces are pushed in reverse and come out as "x = 1" and
  // then "2;". Glued together they would form the valid "x = 12;"; kept apart, the 2 is a syntax
  // error and gives 400.
  hkParseSubmit(k.session, "2;", 2);
  hkParseSubmit(k.session, "x = 1", 5);
  Unit u = k.next();
  EXPECT_EQ(u.messages, std::vector<int>{400});

  // Pushed text that is dropped before it is read.
  Harness d;
  d.add("a = 1;");
  hkParseSubmit(d.session, "p = 1;", 6);
  // Drops the pushed "p = 1;" only. The text added as a source remains, so "a" is the next target
  // read.
  EXPECT_EQ(hkParseStreamEnd(d.session), 0);
  EXPECT_EQ(tokensOf(d.next(), "STARG"), std::vector<std::string>{"a"});
  EXPECT_EQ(d.next().type, 0);
  // Text pushed after the end of input was read is read all the same.
  hkParseSubmit(d.session, "e = 1;", 6);
  EXPECT_EQ(tokensOf(d.next(), "STARG"), std::vector<std::string>{"e"});
}

// At a prompt, asking for a line too early would make the user type the next statement before the
// current one has run. The count in next shows after each unit how many lines have been fetched so
// far.
TEST(ParseEngine, PromptIsNotAskedPastTheStatement) {
  std::vector<std::string> lines = {"x = 1;  y = 2;", "z =", "3;"};
  std::vector<bool> continuation;
  size_t next = 0;
  hkParseLineReaderSet([&](std::string& line, bool cont) {
    // Recorded before the check for the end, so the call that finds no more lines leaves an entry
    // too.
    continuation.push_back(cont);
    if (next == lines.size()) return false;
    line = lines[next++];
    return true;
  });
  {
    Harness h;
    hkParseSourceAddPrompt(h.session);
    EXPECT_EQ(tokensOf(h.next(), "STARG"), std::vector<std::string>{"x"});
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(tokensOf(h.next(), "STARG"), std::vector<std::string>{"y"});
    // Still 1: y stands on the line already fetched.
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(tokensOf(h.next(), "STARG"), std::vector<std::string>{"z"});
    // The statement "z = 3;" is spread over two lines, so both have been fetched by now.
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(h.next().type, 0);
  }
  // The reader holds references to this function's locals and is stored globally, so it has to be
  // removed before they go out of scope.
  hkParseLineReaderSet(nullptr);
  // Four calls for three lines. Only the fetch of "3;" is a continuation, since "z =" was still
  // open then; the last false is the call that met the end of input.
  EXPECT_EQ(continuation, (std::vector<bool>{false, false, true, false}));
}

TEST(ParseEngine, ProcedureStatementTokens) {
  Harness h;
  hkParseProcTextSet(h.session, "WORK=100 sym = 40000 qor");
  std::vector<std::string> texts;
  std::vector<int> codes;
  for (int i = 0; i < 10; ++i) {
    const ParseToken* t = hkParseToken(h.session, 0, h.parser, 0);
    // Copied by length at once, so the list depends neither on a terminating zero nor on the token
    // staying unchanged through the next call.
    texts.emplace_back(t->text, t->length);
    codes.push_back(t->code);
    if (i == 2) {
      double v = 0;
      EXPECT_EQ(hkParseTokTest(t, &v), 0);
      EXPECT_EQ(v, 100);
    }
    // The tenth round is a bound, not the expected end: nine texts are listed below, so the loop
    // has to leave here at i = 8, on a token with the code TOK_ENDJB.
    if (t->code == TOK_ENDJB && i > 7) break;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"WORK", "=", "100", "sym", "=", "40000", "qor", ";", ";"}));
  EXPECT_EQ(codes[2], TOK_INT);
  EXPECT_EQ(codes[0], TOK_NAMEX);
}

// The session and the parser's session word hold separate option sets: option 14 set on the second
// does not show on the first. A pointer that is neither of them, or an option number as high as
// 500, is refused with -1.
TEST(ParseEngine, OptionsOfSessionsAndParsers) {
  Harness h;
  EXPECT_EQ(hkParseOptSet(h.session, 48, 1), 0);
  EXPECT_TRUE(hkParseOptGet(h.session, 48));
  EXPECT_EQ(hkParseOptSet(h.parser->sessionWord, 14, 1), 0);
  EXPECT_TRUE(hkParseOptGet(h.parser->sessionWord, 14));
  EXPECT_FALSE(hkParseOptGet(h.session, 14));
  EXPECT_EQ(hkParseOptSet(h.session, 48, 0), 0);
  EXPECT_FALSE(hkParseOptGet(h.session, 48));
  int other = 0;
  EXPECT_EQ(hkParseOptSet(&other, 1, 1), -1);
  EXPECT_EQ(hkParseOptSet(h.session, 500, 1), -1);
}

TEST(ParseEngine, ServicesCalledForTheirOrderAreRecorded) {
  Harness h;
  // Starts from an empty log, so that calls recorded earlier cannot shift the slot list or the
  // index used below.
  hkParseCallLogClear();
  EXPECT_EQ(hkParseTaskCheck(nullptr), 0);
  EXPECT_EQ(hkParseCall103(h.session, -1, 0), 0);
  EXPECT_EQ(hkParserStmtEnd(h.parser), 0);
  EXPECT_EQ(hkParseCall103(h.session, -2, 5), 0);
  EXPECT_EQ(hkParseCall181(h.session, 0, -1), 0);
  EXPECT_EQ(hkParseCall170(h.session, 2), 0);
  EXPECT_EQ(hkParseCall159(1), 0);
  EXPECT_EQ(hkParseAttach(h.parser->sessionWord, h.parser), 0);
  EXPECT_EQ(hkParseReset(h.session), 0);
  EXPECT_EQ(hkParseRun(h.session), 0);
  // No host language runs SUBMIT text here: a submission opens and keeps
  // its text, but it cannot be prepared to run.
  hkSubmitTextsClear();
  EXPECT_EQ(hkSubmitCall326(nullptr), 0);
  void* context = nullptr;
  EXPECT_EQ(hkSubmitCall323(nullptr, "x = 1;\r\ny", 9, &context), 0);
  EXPECT_LT(hkSubmitCall271(nullptr, context), 0);
  EXPECT_EQ(hkSubmitTexts(), std::vector<std::string>{"x = 1;\r\ny"});
  std::vector<int> slots;
  for (const auto& r : hkParseCallLog()) slots.push_back(r.slot);
  // One slot number for each call, in the order made. Repeated calls are not merged: 103 appears
  // twice, with 247 between.
  EXPECT_EQ(slots, (std::vector<int>{276, 103, 247, 103, 181, 170, 159, 171, 185, 126, 326, 323, 271}));
  // Index 3 is the second 103 call, so its arguments -2 and 5 must be found there and not those of
  // the first.
  EXPECT_EQ(hkParseCallLog()[3].b, -2);
  EXPECT_EQ(hkParseCallLog()[3].c, 5);
}

// The store is bounded at 256 texts and drops the oldest first: after 300 submissions the texts 0
// to 43 are gone, which leaves 44 at the front and 299 at the back.
TEST(ParseEngine, OnlyTheLatestSubmittedTextsAreKept) {
  Harness h;
  hkSubmitTextsClear();
  for (int i = 0; i < 300; ++i) {
    std::string t = "text " + std::to_string(i);
    void* context = nullptr;
    ASSERT_EQ(hkSubmitCall323(nullptr, t.c_str(), static_cast<int64_t>(t.size()), &context), 0);
  }
  ASSERT_EQ(hkSubmitTexts().size(), 256u);
  EXPECT_EQ(hkSubmitTexts().front(), "text 44");
  EXPECT_EQ(hkSubmitTexts().back(), "text 299");
  hkSubmitTextsClear();
}

TEST(ParseEngine, TraceUnderSyn) {
  std::vector<std::string> lines;
  hkParseTraceSinkSet([&](const std::string& l) { lines.push_back(l); });
  {
    Harness h;
    // Switched on once the harness exists and just before parsing, so the first line collected is
    // the one for the first token.
    hkParseTraceSet(true);
    h.all("x = 1;");
  }
  hkParseTraceSet(false);
  hkParseTraceSinkSet(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "SYN token 2 'x' at 1:1");
  // Searched for, not compared at a fixed index, so the trace may gain or lose other lines without
  // breaking the test.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SYN R0 alternative 0"), lines.end());
  EXPECT_EQ(lines.back(), "SYN unit done");
}

// Damaged tables never make the engine read outside them.
TEST(ParseEngine, TableIndexesAreChecked) {
  // The damage is done to a private copy on the heap; the generated tables are shared with every
  // other parser and must stay intact.
  auto copy = std::make_unique<GrammarTables>(qorGrammarTables);
  ParseTableDesc desc = qorGrammarDesc;
  // Copying the descriptor leaves its pointers on the shared tables, so each one is turned to the
  // copy here. One left out would make later damage to that table go unseen.
  auto point = [&](ParseTableDesc& d, const GrammarTables& t) {
    d.altSymbols = t.altSymbols;
    d.altStart = t.altStart;
    d.altRule = t.altRule;
    d.predictTable = t.predictTable;
    d.ruleOffsets = t.ruleOffsets;
    d.semActionOf = t.semActionOf;
    d.semArgStart = t.semArgStart;
    d.semArgs = t.semArgs;
    d.termText = t.termText;
    d.termTextOffset = t.termTextOffset;
    d.termCode = t.termCode;
    d.termFlags = t.termFlags;
    d.symbolFlags = t.symbolFlags;
    d.ruleSetStart = t.ruleSetStart;
    d.tokenSets = t.tokenSets;
  };
  point(desc, *copy);
  HkGrammar g;
  std::string why;
  ASSERT_TRUE(g.load(&desc, why)) << why;
  // Rows past the table's end and before its start.
  int r = 1;
  copy->ruleOffsets[r] = 3400;
  // A cell is found at the rule's offset plus the token code. With this count the cell for
  // TOK_NAMEX is the first one outside the table, and although it is filled with a usable entry,
  // select must answer -1.
  desc.predictCount = 3400 + TOK_NAMEX;
  ASSERT_EQ(copy->altRule[1], 1);
  copy->predictTable[3400 + TOK_NAMEX] = 2;  // selects slot 1 of rule 1, but beyond predictCount
  EXPECT_EQ(g.select(r, TOK_NAMEX), -1);
  // The offset -150 plus token 3 gives index -147, before the start of the table.
  copy->ruleOffsets[r] = -150;
  EXPECT_EQ(g.select(r, 3), -1);
  // Entries whose magnitude is no alternative, the smallest i16 included.
  copy->ruleOffsets[r] = 0;
  desc.predictCount = 3420;
  // The smallest 16-bit value, -32768, has no positive counterpart in 16 bits, so a magnitude
  // taken carelessly would stay negative and pass a check against the upper limit only.
  for (int t = 1; t <= 192; ++t) copy->predictTable[t] = INT16_MIN;
  for (int t = 1; t <= 192; ++t) EXPECT_EQ(g.select(r, t), -1);
  copy->predictTable[5] = 5000;
  EXPECT_EQ(g.select(r, 4), -1);
  // The arguments themselves are checked too: rule numbers -1 and 337, and the token codes 0 and
  // 193 on either side of the range 1 to 192, all give -1.
  EXPECT_EQ(g.select(-1, 4), -1);
  EXPECT_EQ(g.select(337, 4), -1);
  EXPECT_EQ(g.select(5, 0), -1);
  EXPECT_EQ(g.select(5, 193), -1);

  // Tables that cannot be used are refused at creation, with message 411.
  Harness h;
  auto bad = std::make_unique<GrammarTables>(qorGrammarTables);
  ParseTableDesc d2 = qorGrammarDesc;
  point(d2, *bad);
  bad->altSymbols[bad->altStart[10] + 1] = 900;  // no such symbol
  std::vector<int> got;
  hkParseMessageHookSet([&](int32_t, int32_t n, const HkArg*, int32_t) { got.push_back(n); });
  EXPECT_EQ(hkParserCreate(&d2, nullptr, nullptr, nullptr), nullptr);
  // Repairs the first damage, so that the second refusal can come only from the argument count.
  bad->altSymbols[bad->altStart[10] + 1] = qorGrammarTables.altSymbols[qorGrammarTables.altStart[10] + 1];
  bad->semArgs[bad->semArgStart[3]] = 40;  // argument count past the table
  EXPECT_EQ(hkParserCreate(&d2, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(got, (std::vector<int>{411, 411}));
  EXPECT_EQ(hkParserCreate(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(ParseEngine, SessionReadsTheRunsFilesInOrder) {
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char dir[] = "/tmp/qor_parse_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string a = std::string(dir) + "/a.qor", b = std::string(dir) + "/b.qor";
  {
    // Opened in binary mode so that the CR LF pairs reach the file exactly as written.
    FILE* f = std::fopen(a.c_str(), "wb");
    std::fputs("x = 1;\r\ny = 'a;\r\nz = 2 +", f);  // CR LF lines; the last statement cut off
    std::fclose(f);
    f = std::fopen(b.c_str(), "wb");
    std::fputs("w = 3;", f);
    std::fclose(f);
  }
  Harness h;
  // The input files are taken from the global session, so it is saved, changed and put back as
  // soon as the parse session exists. Restoring it ahead of the assertion keeps a failure there
  // from leaving the changed list to other tests.
  HkSession saved = hkSession();
  hkSession().inputFiles = {a, std::string(dir) + "/missing.qor", b};
  HkParseSession* s = hkParseSessionNew();
  hkSession() = saved;
  ASSERT_NE(s, nullptr);
  h.session = s;
  std::vector<Unit> u;
  for (Unit x = h.next(); x.type != 0; x = h.next()) u.push_back(x);
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(tokensOf(u[0], "STARG"), std::vector<std::string>{"x"});
  EXPECT_EQ(u[1].messages, std::vector<int>{401});  // the string ends with its line, not at CR
  EXPECT_EQ(u[2].messages, std::vector<int>{404});
  // The message is delivered with the next unit read, w, whose own error byte stays 0.
  EXPECT_EQ(u[3].messages, std::vector<int>{412});  // the file that cannot be opened is passed over
  EXPECT_EQ(tokensOf(u[3], "STARG"), std::vector<std::string>{"w"});
  EXPECT_EQ(u[3].error, 0);
  std::remove(a.c_str());
  std::remove(b.c_str());
  // Comes after the two removals, since rmdir only removes an empty directory.
  rmdir(dir);
}

TEST(ParseEngine, QueuedTextWaitsForTheRestOfThePromptLine) {
  std::vector<std::string> lines = {"a = 1; b = 2;", "c = 3;"};
  size_t next = 0;
  hkParseLineReaderSet([&](std::string& line, bool) {
    if (next == lines.size()) return false;
    line = lines[next++];
    return true;
  });
  {
    Harness h;
    hkParseSourceAddPrompt(h.session);
    EXPECT_EQ(tokensOf(h.next(), "STARG"), std::vector<std::string>{"a"});
    hkParseSubmitEnd(h.session, "q = 1;", 6);
    std::vector<std::string> order;
    for (Unit u = h.next(); u.type != 0; u = h.next()) order.push_back(tokensOf(u, "STARG").at(0));
    // From a prompt, queued text goes in after the rest of the current line and before the next
    // line is asked for, so q comes between b and c. With added source text, as in
    // PushedAndQueuedText, it waits until all of that text is read.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "q", "c"}));
  }
  hkParseLineReaderSet(nullptr);
}
