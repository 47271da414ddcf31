// Math errors and their recovery points, BREAK, and the end code of a stop.
#include "core/step/terminate.h"
#include "host/hkfpe.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "platform/kernel/components.h"
#include "protocol/compiled.h"
#include "protocol/opcodes.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

class CoreMath : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    cs_->mathJump = jump_;
    op_ = static_cast<OpRec*>(std::calloc(1, qoroprecbytes(3)));
    std::memset(op_->name, ' ', 32);
    std::memcpy(op_->name, "ADD", 3);
    op_->code = OP_ADD;
    cs_->curOp = op_;
    module_.stmtTail = &module_.stmts;
    cs_->curModule = &module_;
  }
  void TearDown() override {
    std::free(op_);
    CoreUnit::TearDown();
  }
  // Raises a math error of `kind` under a guard of `point`; true when that
  // guard took the resume.
  bool raiseUnder(const void* point, uint32_t kind) {
    QorMathGuard guard(point);
    try {
      record_.kind = kind;
      qormatherr(&record_);
    } catch (const HkMathResume& r) {
      if (!guard.takes(r)) throw;
      return true;
    }
    return false;
  }
  uint8_t jump_[QOR_JUMP_BUFFER_BYTES] = {};
  OpRec* op_ = nullptr;
  ModuleRec module_{};
  HkMathRecord record_{};
};

TEST_F(CoreMath, EachKindHasItsMessageAndTheEvaluationResumes) {
  struct Case {
    uint32_t kind;
    const char* text;
  };
  const Case cases[] = {
      {1, "Division by zero in ADD."}, {2, "Division by zero in ADD."}, {3, "Overflow in ADD."},
      {12, "Overflow in ADD."},        {14, "domain error) in ADD."},   {4, "Underflow in ADD."},
      {6, "Underflow in ADD."},        {13, "Invalid operation in ADD."},
      {9, "Math error in ADD (kind 9)."},
  };
  for (const Case& c : cases) {
    hkLogSink().captureStart();
    cs_->msgNo = 0;
    EXPECT_TRUE(raiseUnder(jump_, c.kind)) << c.kind;
    EXPECT_NE(log().find(c.text), std::string::npos) << c.kind << ": " << log();
    EXPECT_EQ(cs_->msgNo, RC_MSGISSUED);
  }
  // A pending message is not followed by a second one; the resume happens all the same.
  hkLogSink().captureStart();
  cs_->msgNo = 5;
  EXPECT_TRUE(raiseUnder(jump_, 1));
  EXPECT_EQ(log().find("Division"), std::string::npos) << log();
  EXPECT_EQ(cs_->msgNo, 5);

  // The statement's keyword names the failure when no operation runs.
  cs_->curOp = nullptr;
  StmtRec st{};
  std::memcpy(st.keyword, "DO      ", 8);
  cs_->curStmt = &st;
  cs_->msgNo = 0;
  cs_->optDetails = 1;
  hkLogSink().captureStart();
  EXPECT_TRUE(raiseUnder(jump_, 3));
  EXPECT_NE(log().find("Overflow in DO."), std::string::npos) << log();
  EXPECT_NE(log().find("QOR math error handler invoked."), std::string::npos) << log();
}

TEST_F(CoreMath, AModuleCallFrameTakesTheResumeOfItsModule) {
  ModuleCall frame{};
  ModuleRec caller{};
  caller.activeCall = &frame;
  module_.caller = &caller;
  bool outerTook = false;
  {
    QorMathGuard outer(frame.jump);
    try {
      // The evaluator's guard inside the frame does not take the frame's resume.
      EXPECT_FALSE(raiseUnder(jump_, 1));
    } catch (const HkMathResume& r) {
      outerTook = outer.takes(r);
    }
  }
  EXPECT_TRUE(outerTook);

  // Without a frame the evaluator's point is used, and the module's active call is cleared.
  module_.caller = nullptr;
  module_.activeCall = &frame;
  EXPECT_TRUE(raiseUnder(jump_, 1));
  EXPECT_EQ(module_.activeCall, nullptr);

  // A resume whose point has no guard goes to the innermost guard.
  uint8_t other[8];
  QorMathGuard outer(other);
  bool innerTook = false;
  {
    QorMathGuard inner(other + 1);
    try {
      hkKernelCall187(jump_ + 1, -1);
    } catch (const HkMathResume& r) {
      innerTook = inner.takes(r) && !outer.takes(r);
    }
  }
  EXPECT_TRUE(innerTook);
}

TEST_F(CoreMath, WithoutAGuardExecutionGoesOnAndUnderTheStopOptionTheStepEnds) {
  record_.kind = 1;
  EXPECT_FALSE(QorMathGuard::live());
  EXPECT_EQ(qormatherr(&record_), 0);
  EXPECT_EQ(cs_->msgNo, RC_MSGISSUED);

  cs_->mathStop = 1;
  cs_->runState = 0;
  try {
    qormatherr(&record_);
    ADD_FAILURE() << "the step did not end";
  } catch (const HkStepAbort& a) {
    EXPECT_EQ(a.endCode(), HK_END_ERROR);  // a fatal stop is never a normal end
  }
  EXPECT_EQ(cs_->runState, 1u);
  EXPECT_NE(log().find("Exiting the QOR step."), std::string::npos);
}

TEST_F(CoreMath, EndCodesOfAStop) {
  struct Case {
    uint32_t runState;
    int32_t errorState;
    int32_t code;
  };
  const Case cases[] = {
      {2, 0, HK_END_NORMAL}, {2, 1, HK_END_ERROR_PENDING}, {2, -1, HK_END_ERROR},
      {0, 0, HK_END_ERROR},  {0, 1, HK_END_ERROR_PENDING},
  };
  for (const Case& c : cases) {
    cs_->runState = c.runState;
    cs_->errorState = c.errorState;
    try {
      qorstop();
    } catch (const HkStepAbort& a) {
      EXPECT_EQ(a.endCode(), c.code) << c.runState << " " << c.errorState;
    }
    EXPECT_EQ(cs_->runState, c.runState == 2 ? 2u : 1u);
  }
}

int32_t gChoice = 0;
int32_t gLookups = 0;
int32_t fakeEventLookup(int32_t, const char* text, const char* event, int32_t, int32_t* choice, int32_t) {
  ++gLookups;
  EXPECT_STREQ(event, "BREAK");
  EXPECT_NE(std::strstr(text, "BREAK"), nullptr) << text;
  *choice = gChoice;
  return gChoice < 0 ? -1 : 0;
}

TEST_F(CoreMath, BreakChoices) {
  HkFn saved = hkHostBlock()->components[HK_KERNEL][HK_SLOT_EVENT_LOOKUP];
  hkSlotSet<HkEventLookupFn>(HK_KERNEL, HK_SLOT_EVENT_LOOKUP, &fakeEventLookup);
  struct Case {
    int32_t choice;
    uint32_t result;
    uint8_t breakPending;
  };
  const Case cases[] = {{0, 0, 1}, {1, QOR_ATTN_STOP, 0}, {2, 0, 0}, {7, 0, 0}, {-1, QOR_ATTN_STOP, 0}};
  for (const Case& c : cases) {
    cs_->breakPending = 0;
    gChoice = c.choice;
    EXPECT_EQ(qorattn(), c.result) << c.choice;
    EXPECT_EQ(cs_->breakPending, c.breakPending) << c.choice;
  }
  EXPECT_NE(log().find("Exiting the QOR step."), std::string::npos);
  // While a SUBMIT block runs BREAK is left to it.
  gLookups = 0;
  cs_->attnWord = 1;
  EXPECT_EQ(qorattn(), 0u);
  EXPECT_EQ(gLookups, 0);
  hkSlotSetRaw(HK_KERNEL, HK_SLOT_EVENT_LOOKUP, saved);
}

}  // namespace
