// Module definitions from START to FINISH: parameters with defaults,
// read-only and GLOBAL names, redefinition, the messages of misplaced or
// failed definitions, and the skip of a paused module's redefinition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parser/parserstate.h"
#include "test_sem_double.h"

namespace {

using semdouble::SemParse;

// Gives the blank-padded 32-character form in which module names are stored, so that they compare
// whole.
std::string name32(const char* s) {
  std::string n(s);
  n.resize(32, ' ');
  return n;
}

class SemModules : public SemParse {
 protected:
  // Returns nullptr for a name not in the list. A module whose definition failed is still found,
  // with an empty statement list.
  ModuleRec* module(const char* name) {
    for (ModuleRec* m = c().cs.modules; m != nullptr; m = m->next) {
      if (std::string(m->name, 32) == name32(name)) return m;
    }
    return nullptr;
  }
  bool logHas(const std::string& s) { return log().find(s) != std::string::npos; }
};

TEST_F(SemModules, StartRecordsParametersDefaultsAndGlobals) {
  c().cs.traceOn = 1;
  ASSERT_EQ(run("start f(a, b = 2 * a, c : const, d : const = 1) global(g1, g2);\n"
                "x = a + b;\nreturn (x);\nfinish f;"),
            0)
      << log();
  ModuleRec* f = module("F");
  ASSERT_NE(f, nullptr);
  // Each default becomes an IF on ISSKIPPED and the assignment it governs, in parameter order and
  // ahead of the body, so a later default can use an earlier parameter. Parameters are items 4/0
  // and GLOBAL names 4/1.
  EXPECT_EQ(rendered(f), (std::vector<std::string>{
                             "24 START ref=F || 4/0:A 4/0:B 4/0:C 4/0:D 4/1:G1 4/1:G2",
                             "3 IF #TEM1001 | 0 ISSKIPPED: #TEM1001 <- B",
                             "1 ASSIGN B | 19 *: B <- *LIT1001, A",
                             "3 IF #TEM1003 | 0 ISSKIPPED: #TEM1003 <- D",
                             "1 ASSIGN D | 32 MOVE: D <- *LIT1002",
                             "1 ASSIGN X | 9 +: X <- A, B", "9 RETURN X", "25 FINISH ref=F"}));
  // One flag byte per parameter: bit 0 a default, bit 1 read-only.
  auto* flags = static_cast<const uint8_t*>(f->stmts->block);
  ASSERT_NE(flags, nullptr);
  // Four bytes for A to D; the two GLOBAL names get none.
  EXPECT_EQ(semdouble::core()->blocks[const_cast<uint8_t*>(flags)], 4);
  // A has neither bit, B a default (1), C is const (2) and D is both (3).
  EXPECT_EQ(std::vector<int>(flags, flags + 4), (std::vector<int>{0, 1, 2, 3}));
  // The default's MOVE is marked as such.
  const OpRec* mv = f->stmts->next->next->next->next->ops;
  // Four steps from START pass IF, ASSIGN B and IF to reach ASSIGN D. B's default ends in a
  // multiplication that writes B directly, so it has no MOVE to mark.
  EXPECT_EQ(mv->optype & OPT_DEFAULTMOVE, OPT_DEFAULTMOVE);
  EXPECT_EQ(f->stmts->next->next->ops->optype & OPT_DEFAULTMOVE, 0u);

  EXPECT_EQ(f->beingDefined, 0);
  EXPECT_EQ(f->caller, &c().immed);
  // FINISH hands control back to the immediate code and clears the parameter count, so the next
  // START counts from zero.
  EXPECT_EQ(c().cs.curModule, &c().immed);
  EXPECT_EQ(c().cs.immediate, 1);
  EXPECT_EQ(c().cs.paramCount, 0);
  EXPECT_EQ(c().resolveCalls, 1);
  EXPECT_EQ(c().modListCalls, 1);
  // Only the four source statements are listed; the four made for the defaults are not.
  EXPECT_EQ(c().listed.size(), 4u);  // each statement as it ends
  EXPECT_TRUE(logHas("NOTE 176-55: Module F defined.")) << log();
  EXPECT_EQ(c().immed.stmts, nullptr);
}

TEST_F(SemModules, DefinitionsNestAndReturnToTheirCaller) {
  ASSERT_EQ(run("start outer;\nstart;\ny = 1;\nfinish;\nx = 1;"), 0) << log();
  ModuleRec* outer = module("OUTER");
  ModuleRec* main = module("MAIN");
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(main, nullptr);
  // The START without a name opens MAIN inside OUTER, so MAIN's FINISH returns to OUTER and not to
  // the immediate code. That is why x = 1 lands in OUTER.
  EXPECT_EQ(main->caller, outer);
  EXPECT_EQ(c().cs.curModule, outer);
  EXPECT_EQ(c().cs.immediate, 0);
  EXPECT_EQ(rendered(outer).back(), "1 ASSIGN X | 32 MOVE: X <- *LIT1002");
  EXPECT_EQ(outer->beingDefined, 1);
  // Left open at the end of input: the core reports it from these fields.
}

TEST_F(SemModules, ARedefinitionReplacesTheModule) {
  ASSERT_EQ(run("start f;\nx = 1;\nfinish;\nstart f;\ny = 2;\nz = 3;\nfinish f;"), 0) << log();
  ModuleRec* f = module("F");
  // Literal numbers run on through a redefinition: the first body used 1001, so the new one starts
  // at 1002.
  EXPECT_EQ(rendered(f), (std::vector<std::string>{"24 START ref=F",
                                                   "1 ASSIGN Y | 32 MOVE: Y <- *LIT1002",
                                                   "1 ASSIGN Z | 32 MOVE: Z <- *LIT1003",
                                                   "25 FINISH ref=F"}));
  EXPECT_TRUE(logHas("WARNING 176-69: Module F is already defined.")) << log();
  EXPECT_EQ(f->next, nullptr);  // the same record, no second one
  EXPECT_EQ(c().modSymFrees, 1);
}

TEST_F(SemModules, FailedDefinitionsAreDiscarded) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      // Nothing between START and FINISH.
      {"start e;\nfinish;", "NOTE 176-41: Module E was not defined."},
      // A statement of the body failed to parse.
      {"start e;\nx = (;\ny = 1;\nfinish;", "NOTE 176-41: Module E was not defined."},
  };
  for (const Case& k : cases) {
    fresh();
    // The result is not compared here; the message and the emptied module decide.
    run(k.source);
    EXPECT_TRUE(logHas(k.message)) << k.source << "\n" << log();
    // The record outlives the failed definition, so the lookup finds it and only its statements
    // are gone.
    EXPECT_EQ(module("E")->stmts, nullptr) << k.source;
    EXPECT_EQ(c().cs.immediate, 1) << k.source;
  }
  fresh();
  // The body itself is good this time; the failure comes from the resolve step alone.
  c().resolveResult = 1;
  run("start e;\nx = 1;\nfinish;");
  EXPECT_TRUE(logHas("NOTE 176-41: Module E was not defined.")) << log();
}

TEST_F(SemModules, MisplacedStartAndFinish) {
  EXPECT_EQ(run("finish;"), 1);
  EXPECT_TRUE(logHas("ERROR 176-2:")) << log();
  fresh();
  // FINISH g names the wrong module and leaves F open, so it costs one error and the following
  // FINISH f still has something to close.
  EXPECT_EQ(run("start f;\nx = 1;\nfinish g;\nfinish f;"), 1);
  EXPECT_TRUE(logHas("ERROR 176-56:")) << log();
  EXPECT_EQ(c().cs.curModule, &c().immed);  // the right FINISH still closes it
  fresh();
  // A START of the module being defined.
  EXPECT_EQ(run("start f;\nstart f;\nfinish;"), 1);
  EXPECT_TRUE(logHas("ERROR 176-90:")) << log();
  // The refused inner START also spoils the outer definition: FINISH closes F but discards it.
  EXPECT_TRUE(logHas("NOTE 176-41: Module F")) << log();
  fresh();
  // Definitions can't begin within a DO group; the two messages make up the count of 2.
  EXPECT_EQ(run("do;\nstart f;\nfinish;\nend;"), 2);
  EXPECT_TRUE(logHas("ERROR 176-29:")) << log();
  EXPECT_TRUE(logHas("ERROR 176-30:")) << log();
}

TEST_F(SemModules, AtMostAHundredParameters) {
  // Builds a START with parameters p1 to pn and a one-line body, so that the limit is tested from
  // both sides: 100 is accepted, 101 is refused and the module discarded.
  auto params = [](int n) {
    std::string s = "start f(p1";
    for (int i = 2; i <= n; ++i) s += ", p" + std::to_string(i);
    return s + ");\nx = 1;\nfinish;";
  };
  ASSERT_EQ(run(params(100)), 0) << log();
  EXPECT_TRUE(logHas("NOTE 176-55: Module F defined.")) << log();
  fresh();
  EXPECT_EQ(run(params(101)), 1);
  EXPECT_TRUE(logHas("ERROR 179-502: A module can have at most 100 parameters.")) << log();
  EXPECT_TRUE(logHas("NOTE 176-41: Module F was not defined.")) << log();
}

TEST_F(SemModules, APausedModulesRedefinitionIsSkipped) {
  ASSERT_EQ(run("start f;\nx = 1;\nfinish;"), 0) << log();
  ModuleRec* f = module("F");
  // Kept to show by address that the paused module's statements are neither freed nor rebuilt.
  StmtRec* body = f->stmts;
  ModuleRec pause{};
  std::memcpy(pause.name, c().immed.name, 32);
  pause.caller = f;
  c().cs.runModule = &pause;
  // The second input gets a new session while the core state stays, so the definition of F and the
  // literal counter carry over. The core's pointer must follow, since the old session is freed.
  hkParseSessionFree(session_);
  session_ = hkParseSessionCreate();
  c().cs.session = session_;
  // A syntax error inside the skipped body does not end the skip.
  EXPECT_EQ(run("start f(a = 1);\ny = 2;\nz = (;\ncall g;\nfinish f;\nw = 3;"), 2);
  EXPECT_TRUE(logHas("WARNING 176-69: Module F")) << log();
  EXPECT_TRUE(logHas("ERROR 176-1:")) << log();
  EXPECT_EQ(f->stmts, body);
  // Still the START, the assignment and the FINISH of the first definition.
  EXPECT_EQ(rendered(f).size(), 3u);
  EXPECT_EQ(c().cs.immediate, 1);
  // The matching FINISH ended the skip; a flag left on would swallow w = 3 too.
  EXPECT_EQ(c().cs.parserState->flags & PS_SKIPBODY, 0u);
  EXPECT_EQ(c().cs.pendHead, nullptr);
  // The first body used 1001, so just one number was taken in between, although the skipped text
  // holds two numeric literals.
  EXPECT_EQ(top(), std::vector<std::string>{"1 ASSIGN W | 32 MOVE: W <- *LIT1003"});
  // The pause record is local to this test, so the core must not keep pointing at it.
  c().cs.runModule = nullptr;
}

}  // namespace
