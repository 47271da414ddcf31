// The linker's control-flow targets on hand-built statement lists: IF and
// ELSE, DO groups and their END, CONTINUE and LEAVE, labels.
#include <cstring>
#include <string>
#include <vector>

#include "core/link/link.h"
#include "core/link/link_util.h"
#include "core/step/memory.h"
#include "protocol/compiled.h"
#include "protocol/stmtblocks.h"
#include "test_core_fixture.h"

namespace {

class ExecLink : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    std::memset(m_.name, ' ', sizeof m_.name);
    std::memcpy(m_.name, "immed", 5);
    m_.stmtTail = &m_.stmts;
    cs_->modules = cs_->modulesTail = cs_->curModule = &m_;
    qorlinkinit();
  }
  // Statements by letter: I IF, E ELSE, D DO group, L iterative DO, N END,
  // C CONTINUE, V LEAVE, x anything else (an empty statement), G GOTO L1,
  // : label L1.
  std::vector<StmtRec*> list(const char* shape) {
    std::vector<StmtRec*> s;
    for (const char* p = shape; *p != '\0'; ++p) {
      auto* st = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
      std::memset(st->ref, ' ', sizeof st->ref);
      st->srcPos = 256 * static_cast<int32_t>(s.size() + 1) + 1;
      switch (*p) {
        case 'I': st->kind = STMT_IF; break;
        case 'E': st->kind = STMT_ELSE; break;
        case 'D': st->kind = STMT_DO; break;
        case 'L': st->kind = STMT_DO; st->block = qormemget(sizeof(DoBlock)); break;
        case 'N': st->kind = STMT_END; break;
        case 'C': st->kind = STMT_CONTINUE; break;
        case 'V': st->kind = STMT_LEAVE; break;
        case 'G': st->kind = STMT_GOTO; std::memcpy(st->ref, "L1", 2); break;
        case ':': st->kind = STMT_LABEL; std::memcpy(st->ref, "L1", 2); break;
        default: st->kind = STMT_EMPTY; break;
      }
      *m_.stmtTail = st;
      m_.stmtTail = &st->next;
      s.push_back(st);
    }
    return s;
  }
  ModuleRec m_{};
};

TEST_F(ExecLink, TargetsOfEachControlFlowStatement) {
  struct Case {
    const char* shape;
    // target of each statement: index, -1 null, -2 not checked
    std::vector<int> targets;
    int32_t rc;
  };
  const Case cases[] = {
      {"Ixy", {2, -2, -2}, 0},              // IF false skips its one statement
      {"IxEzy", {3, -2, 4, -2, -2}, 0},     // IF to the ELSE's statement, ELSE past it
      {"Ix", {-1, -2}, 0},                  // the last IF of the list: null
      {"IIxEyz", {5, 4, -2, 5, -2, -2}, 0}, // the ELSE pairs with the inner IF
      {"DIxNy", {4, 3, -2, -2, -2}, 0},     // an IF in a group jumps to the END
      {"IDxNEyz", {5, 4, -2, -2, 6, -2, -2}, 0},  // an IF over a whole group keeps its ELSE
      {"LxCyNz", {5, -2, 0, -2, 0, -2}, 0}, // CONTINUE and END go back to the DO
      {"LxVyNz", {5, -2, 5, -2, 0, -2}, 0}, // LEAVE leaves past the END
      {"LDVNNz", {5, 4, 5, -2, 0, -2}, 0},  // LEAVE in an inner group leaves the loop
      {"GxLy:z", {4, -2, -1, -2, -2, -2}, 1},  // a DO never closed fails the link
      {"Gx:z", {2, -2, -2, -2}, 0},         // GOTO finds its label
      {"LIVEyNz", {6, 3, 6, -2, -2, 0, -2}, 1},  // IF ... LEAVE; ELSE: the ELSE has no IF
      {"CxN", {-2, -2, -2}, 1},             // CONTINUE outside a DO, END without one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    m_.stmts = nullptr;
    m_.stmtTail = &m_.stmts;
    std::vector<StmtRec*> s = list(c.shape);
    EXPECT_EQ(qorresolve(&m_), c.rc);
    for (size_t i = 0; i < s.size() && i < c.targets.size(); ++i) {
      if (c.targets[i] == -2) continue;
      StmtRec* want = c.targets[i] == -1 ? nullptr : s[static_cast<size_t>(c.targets[i])];
      EXPECT_EQ(s[i]->target, want) << "statement " << i;
    }
  }
  EXPECT_NE(log().find("ERROR 176-85: ELSE at line 4, column 1"), std::string::npos) << log();
  EXPECT_NE(log().find("ERROR 176-101:"), std::string::npos) << log();
  EXPECT_NE(log().find("ERROR 176-84:"), std::string::npos) << log();
  EXPECT_NE(log().find("ERROR 176-86:"), std::string::npos) << log();
}

TEST_F(ExecLink, AMissingLabelIsReportedAndTheFirstOfTwoLabelsWins) {
  std::vector<StmtRec*> s = list("G::");
  EXPECT_EQ(qorresolve(&m_), 0);
  EXPECT_EQ(s[0]->target, s[1]);
  m_.stmts = nullptr;
  m_.stmtTail = &m_.stmts;
  s = list("Gx");
  EXPECT_EQ(qorresolve(&m_), 1);
  EXPECT_EQ(s[0]->target, nullptr);
  EXPECT_NE(log().find("ERROR 176-11: The label L1 does not exist."), std::string::npos) << log();
}

}  // namespace
