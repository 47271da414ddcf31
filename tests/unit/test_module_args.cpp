// Binding module arguments when a copy cannot be made: the work heap
// refuses the copy of a literal, and the binding says so instead of
// running the module with an empty parameter.
#include <cstring>
#include <string>

#include "core/link/link_util.h"
#include "core/step/memory.h"
#include "core/modules/module_args.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

class ModuleArgs : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    std::memset(module_.name, ' ', sizeof module_.name);
    std::memcpy(module_.name, "M", 1);
    module_.stmtTail = &module_.stmts;
    cs_->curModule = &module_;
    cs_->kwTable = static_cast<KeywordSlot*>(qormemget(KEYWORD_TABLE_BYTES));
    param_ = qorvalnew("P", 1);
    start_.kind = STMT_START;
    start_.items = item("P", param_);
    module_.stmts = &start_;
    literal_ = matrix("*LIT1001", 1, 3, {1, 2, 3});
  }
  void TearDown() override {
    qorvalclear(literal_);
    qorvalclear(param_);
    CoreUnit::TearDown();
  }
  static SlistRec* item(const char* n, ValueDesc* v) {
    auto* it = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
    it->num = SL_VALUE;
    it->name = qorlinkname(n, static_cast<int32_t>(std::strlen(n)));
    it->value = v;
    return it;
  }
  ModuleRec module_{};
  StmtRec start_{};
  ValueDesc* param_ = nullptr;
  ValueDesc* literal_ = nullptr;
};

TEST_F(ModuleArgs, AFailedCopyOfALiteralIsReported) {
  // RUN m(literal) and the function call m(literal), with the copy refused.
  for (bool function : {false, true}) {
    SCOPED_TRACE(function ? "function" : "RUN");
    cs_->msgNo = 0;
    heap_.failAfter = 0;
    if (function) {
      auto* op = static_cast<OpRec*>(qormemget(static_cast<int32_t>(qoroprecbytes(2))));
      op->capacity = 2;
      op->nres = 1;
      op->narg = 1;
      std::memset(op->name, ' ', sizeof op->name);
      op->slots[1] = {qorlinkname("*LIT1001", 8), literal_};
      qorfuncargbind(&start_, op, BIND_IN);
    } else {
      StmtRec run{};
      run.kind = STMT_RUN;
      run.items = item("*LIT1001", literal_);
      qorstmtargbind(&run, &start_, &module_, BIND_IN);
    }
    heap_.failAfter = -1;
    EXPECT_EQ(cs_->msgNo, RC_HOSTERR + RC_NOMEM);
    EXPECT_EQ(param_->data, nullptr);
    EXPECT_NE(log().find("179-146"), std::string::npos) << log();
    // The literal itself is untouched.
    EXPECT_EQ(static_cast<const double*>(literal_->data)[2], 3.0);
  }
}

}  // namespace
