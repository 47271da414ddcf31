// The parser module's entry, its vector, the record factories and the
// module-list operations, reached through component 144 as the core
// reaches them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parser/parserstate.h"
#include "platform/kernel/registry.h"
#include "test_sem_double.h"

namespace {

using semdouble::SemHost;

// Pads with blanks to the 32 characters that names in the records have; resize would also cut a
// longer text.
std::string name32(const char* s) {
  std::string n(s);
  n.resize(32, ' ');
  return n;
}

class SemModule : public SemHost {
 protected:
  // The record pointer starts as null, so a call that stores no record comes back as nullptr,
  // while rc tells the reason.
  ModuleRec* start(const char* name, int32_t* rc) {
    ModuleRec* m = nullptr;
    *rc = parser<QorSemModStartFn>(PSV_SEMMODSTART, name, &m);
    return m;
  }
  // Appends by hand, without the parser: stmtTail points at the link to fill, which is m->stmts in
  // an empty module and the last statement's next after that.
  StmtRec* stmt(ModuleRec* m, uint8_t kind) {
    auto* s = static_cast<StmtRec*>(semdouble::memGet(sizeof(StmtRec)));
    s->kind = kind;
    *m->stmtTail = s;
    m->stmtTail = &s->next;
    return s;
  }
};

TEST_F(SemModule, EntryRegistersTheVectorAndMakesTheState) {
  ParserState* ps = c().cs.parserState;
  ASSERT_NE(ps, nullptr);
  ASSERT_NE(ps->tempName, nullptr);
  EXPECT_EQ(ps->tempName[0], 8);
  EXPECT_EQ(ps->stack, nullptr);
  // An empty list's tail points at its own head, so the first append needs no special case.
  EXPECT_EQ(ps->finishedTail, &ps->finished);
  ASSERT_NE(parser<QorSemTablesFn>(PSV_SEMTABLES), nullptr);
  // Entry 0 takes the vector back.
  EXPECT_EQ(parser<QorSemUnregFn>(PSV_SEMUNREG), 0);
  EXPECT_EQ(hkVectorFind(SVCID_PARSER), nullptr);
}

// The operand count is raised to an odd number of at least 3: 0 to 3 give 3, 4 gives 5, and 15
// stays 15.
TEST_F(SemModule, OperationsGetOddCapacities) {
  const int32_t want[][2] = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 5}, {5, 5}, {6, 7}, {15, 15}};
  for (const auto& w : want) {
    OpRec* op = parser<QorSemOpNewFn>(PSV_SEMOPNEW, w[0]);
    EXPECT_EQ(op->capacity, w[1]) << "n = " << w[0];
    // The block must be sized for the rounded capacity, not the requested count: a request for 4
    // takes the bytes of 5.
    EXPECT_EQ(semdouble::core()->blocks[op], static_cast<int64_t>(qoroprecbytes(w[1])));
    semdouble::memFree(op, -1);
  }
}

TEST_F(SemModule, NewStatementsAreCurrentWithABlankTarget) {
  StmtRec* s = parser<QorSemStmtNewFn>(PSV_SEMSTMTNEW);
  EXPECT_EQ(c().cs.curStmt, s);
  // The reference is 32 blanks, not zero bytes.
  EXPECT_EQ(std::string(s->ref, 32), name32(""));
  EXPECT_EQ(s->ops, nullptr);
  EXPECT_EQ(s->kind, 0);
  semdouble::memFree(s, -1);
}

TEST_F(SemModule, StartOpensByNameAndMainWhenBlank) {
  // A value the call must overwrite, so the check for 0 can't pass by accident.
  int32_t rc = -9;
  ModuleRec* m = start(name32("").c_str(), &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(m->name, 32), name32("MAIN"));
  EXPECT_EQ(c().cs.modulesTail, m);
  EXPECT_EQ(c().immed.next, m);
  EXPECT_EQ(m->stmtTail, &m->stmts);
  EXPECT_EQ(parser<QorSemModFindFn>(PSV_SEMMODFIND, name32("MAIN").c_str()), m);
  // The whole padded name is compared; sharing the first four letters with MAIN is not a match.
  EXPECT_EQ(parser<QorSemModFindFn>(PSV_SEMMODFIND, name32("MAINX").c_str()), nullptr);

  // A record without statements is reused as it is.
  m->active = 1;
  EXPECT_EQ(start(name32("MAIN").c_str(), &rc), m);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(m->active, 0);
}

// The same START is tried twice on one record. With no FINISH it is refused with -1 and the
// statements stay; once a FINISH ends the list, the statements are dropped and the record is used
// again.
TEST_F(SemModule, StartRefusesAnOpenDefinitionAndReplacesAFinishedOne) {
  int32_t rc = 0;
  ModuleRec* m = start(name32("F").c_str(), &rc);
  StmtRec* first = stmt(m, STMT_START);
  m->beingDefined = 1;
  EXPECT_EQ(start(name32("F").c_str(), &rc), nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(m->stmts, first);
  EXPECT_NE(log().find("176-90"), std::string::npos) << log();

  // The added FINISH is the only change between the two calls, as beingDefined is still 1.
  stmt(m, STMT_FINISH);
  EXPECT_EQ(start(name32("F").c_str(), &rc), m);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(m->stmts, nullptr);
  EXPECT_EQ(m->beingDefined, 1);  // left as it was
  EXPECT_EQ(c().modSymFrees, 1);
  EXPECT_NE(log().find("176-69"), std::string::npos) << log();
}

TEST_F(SemModule, PausedModulesAndTheirCallersAreKept) {
  int32_t rc = 0;
  ModuleRec* outer = start(name32("OUTER").c_str(), &rc);
  ModuleRec* inner = start(name32("INNER").c_str(), &rc);
  stmt(outer, STMT_START);
  stmt(outer, STMT_FINISH);
  stmt(inner, STMT_START);
  stmt(inner, STMT_FINISH);
  // The caller links make the chain pause, INNER, OUTER, immediate code. INNER is found one step
  // from runModule, OUTER only by following the chain further.
  inner->caller = outer;
  outer->caller = &c().immed;
  ModuleRec pause{};
  std::memcpy(pause.name, c().immed.name, 32);
  pause.caller = inner;  // INNER paused, called from OUTER
  c().cs.runModule = &pause;

  for (ModuleRec* m : {inner, outer}) {
    StmtRec* kept = m->stmts;
    EXPECT_EQ(parser<QorSemModFreeFn>(PSV_SEMMODFREE, m), 2);
    EXPECT_EQ(m->stmts, kept);
    EXPECT_EQ(start(name32(m == inner ? "INNER" : "OUTER").c_str(), &rc), nullptr);
    // A paused module gives 1, unlike the -1 of a definition still open.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(m->stmts, kept);
  }
  EXPECT_NE(log().find("176-1:"), std::string::npos) << log();
  EXPECT_EQ(parser<QorSemModFreeFn>(PSV_SEMMODFREE, static_cast<ModuleRec*>(nullptr)), 1);

  // With no paused run the same INNER can be emptied, though its caller link still stands.
  c().cs.runModule = nullptr;
  EXPECT_EQ(parser<QorSemModFreeFn>(PSV_SEMMODFREE, inner), 0);
  EXPECT_EQ(inner->stmts, nullptr);
  EXPECT_EQ(c().cs.modulesTail, inner);  // the record stays in the list
}

}  // namespace
