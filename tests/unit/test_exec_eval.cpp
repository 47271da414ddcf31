// The evaluator and the executor on hand-built records: the table an
// operation's operands choose, the checks before a handler, the statuses a
// handler leaves, math errors, offloaded runs, and statement kinds that no
// program can produce.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/link/dispatch_table.h"
#include "core/exec/eval.h"
#include "core/exec/exec.h"
#include "core/link/link.h"
#include "core/link/link_util.h"
#include "core/step/memory.h"
#include "core/exec/offload.h"
#include "core/step/terminate.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "platform/supervisor/options.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

// What the test handlers saw.
struct Seen {
  // numeric and character count handler calls. rc and setStatus go the other way: a test sets them
  // to choose what the handlers return and leave in msgNo.
  int numeric = 0;
  int character = 0;
  int32_t rc = 0;
  int16_t setStatus = 0;
};
// Handlers are plain function pointers, so they share their record through this global. SetUp
// resets it before each test.
Seen gSeen;

int32_t numericHandler(OpRec*, CoreState* cs, int32_t) {
  ++gSeen.numeric;
  // Leaves a status in the core state that can differ from the returned one, so a test can check
  // which of the two wins.
  if (gSeen.setStatus != 0) cs->msgNo = gSeen.setStatus;
  // The result is 1 x 1 and holds 42, a value no operand here has, so finding it in R proves that
  // this handler's result arrived.
  double* r = qorresnum(1, 1, 1);
  if (r != nullptr) *r = 42.0;
  return gSeen.rc;
}

// Counts the call and creates no result, unlike its numeric counterpart.
int32_t characterHandler(OpRec*, CoreState*, int32_t) {
  ++gSeen.character;
  return gSeen.rc;
}

int32_t overflowingHandler(OpRec*, CoreState*, int32_t) {
  ++gSeen.numeric;
  // volatile forces the multiplication to happen at run time. 1e309 is beyond the range of a
  // double, so it raises the overflow condition, while the handler itself still returns RC_OK.
  volatile double big = 1e308;
  volatile double r = big * 10.0;
  (void)r;
  return RC_OK;
}

class ExecEval : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    gSeen = Seen{};
    // The tables must exist before the slots of OP_LT are replaced below; a later call would put
    // the real handlers back.
    qordispatchinit(cs_);
    cs_->mathJump = jump_;
    // Names are fixed-width fields padded with blanks, not ended by a zero byte, so the field is
    // blanked before the text is copied in.
    std::memset(immed_.name, ' ', sizeof immed_.name);
    std::memcpy(immed_.name, "immed", 5);
    immed_.modKind = 5;
    // The tail points at the head pointer while the list is empty, so the first appended statement
    // becomes the head without a special case.
    immed_.stmtTail = &immed_.stmts;
    // The module list has one entry, which is first, last and current at once.
    cs_->modules = cs_->modulesTail = cs_->curModule = &immed_;
    qorlinkinit();
    ASSERT_EQ(hkMathHookSet(&qormatherr), 0);
    // Code 1 gets the test handlers in both tables.
    cs_->numTable->slot[OP_LT] = &numericHandler;
    cs_->charTable->slot[OP_LT] = &characterHandler;
    result_ = empty("R");
    stmt_.kind = STMT_ASSIGN;
    std::memset(stmt_.ref, ' ', sizeof stmt_.ref);
    cs_->curStmt = &stmt_;
  }
  void TearDown() override {
    // Values go back before the base class takes down the state they were allocated from.
    for (ValueDesc* v : made_) qorvalclear(v);
    CoreUnit::TearDown();
  }
  static char* name(const char* text) { return qorlinkname(text, static_cast<int32_t>(std::strlen(text))); }
  ValueDesc* value(const char* n, int32_t rows, int32_t cols, double x = 1.0) {
    // The cast comes before the multiplication, so the element count is computed in size_t and not
    // in 32 bits.
    ValueDesc* v = matrix(n, rows, cols, std::vector<double>(static_cast<size_t>(rows) * cols, x));
    made_.push_back(v);
    return v;
  }
  ValueDesc* text(const char* n, const char* t) {
    ValueDesc* v = qorvalnew(n, static_cast<int32_t>(std::strlen(n)));
    v->type = VT_CHARACTER;
    v->elemLen = static_cast<uint32_t>(std::strlen(t));
    v->rows = v->cols = 1;
    // Type, length and shape are set before storage is requested for the descriptor. The text is
    // then copied without a terminating zero; elemLen alone gives its length.
    qortmpgetfor(v, v->elemLen);
    std::memcpy(v->data, t, v->elemLen);
    made_.push_back(v);
    return v;
  }
  // A symbol without data. It serves as the result R before an operation, and as an argument that
  // has no value.
  ValueDesc* empty(const char* n) {
    ValueDesc* v = qorvalnew(n, static_cast<int32_t>(std::strlen(n)));
    made_.push_back(v);
    return v;
  }
  // An operation with one result "R" and the given arguments.
  OpRec* op(int16_t code, const char* opname, std::vector<std::pair<const char*, ValueDesc*>> args) {
    // The count includes the result, so two arguments give n = 3: slot 0 for R and slots 1 and 2
    // for the arguments.
    int32_t n = 1 + static_cast<int32_t>(args.size());
    auto* o = static_cast<OpRec*>(qormemget(static_cast<int32_t>(qoroprecbytes(n))));
    o->capacity = n;
    o->code = code;
    std::memset(o->name, ' ', sizeof o->name);
    std::memcpy(o->name, opname, std::strlen(opname));
    o->nres = 1;
    o->narg = n - 1;
    // All records built here share result_, so in a chain a later operation replaces the R of an
    // earlier one.
    o->slots[0] = {name("R"), result_};
    for (size_t k = 0; k < args.size(); ++k) {
      o->slots[1 + k] = {args[k].first != nullptr ? name(args[k].first) : nullptr, args[k].second};
    }
    return o;
  }
  uint8_t jump_[QOR_JUMP_BUFFER_BYTES] = {};
  ModuleRec immed_{};
  StmtRec stmt_{};
  ValueDesc* result_ = nullptr;
  std::vector<ValueDesc*> made_;
};

TEST_F(ExecEval, OperandsChooseTheTable) {
  ValueDesc* a = value("A", 1, 1);
  ValueDesc* c = text("C", "x");
  // qorevalops returns null when the whole chain succeeded and otherwise the record that failed.
  EXPECT_EQ(qorevalops(op(OP_LT, "<", {{"A", a}, {"A", a}})), nullptr);
  EXPECT_EQ(gSeen.numeric, 1);
  // A character operand chooses the character half, first or second.
  EXPECT_EQ(qorevalops(op(OP_LT, "<", {{"A", a}, {"C", c}})), nullptr);
  EXPECT_EQ(qorevalops(op(OP_LT, "<", {{"C", c}, {"A", a}})), nullptr);
  EXPECT_EQ(gSeen.character, 2);
  // A name passed as such ('$') needs no value; a valueless argument fails.
  EXPECT_EQ(qorevalops(op(OP_LT, "<", {{"A", a}, {"$NAME", nullptr}})), nullptr);
  EXPECT_EQ(gSeen.numeric, 2);
  OpRec* bad = op(OP_LT, "<", {{"A", a}, {"U", empty("U")}});
  EXPECT_EQ(qorevalops(bad), bad);
  EXPECT_EQ(cs_->msgNo, RC_NOVALUE);
  // The count is still 2, so the valueless argument was refused before the handler was called.
  EXPECT_EQ(gSeen.numeric, 2);
  EXPECT_NE(log().find("ERROR 178-2:"), std::string::npos) << log();
  // The result of a successful operation was moved into its symbol.
  ASSERT_NE(result_->data, nullptr);
  EXPECT_EQ(*static_cast<double*>(result_->data), 42.0);
}

TEST_F(ExecEval, ArgumentsAboveTheByteLimitAreRefusedUnlessExempt) {
  heap_.pretendAbove = 1 << 20;
  ValueDesc* big = value("BIG", 1, 1);
  // Only the shape is falsified; the storage stays that of a 1 x 1 value. The pointer is kept so
  // that the value can be restored for its release.
  void* own = big->data;
  big->rows = big->cols = 20000;  // 3.2e9 bytes, never read
  OpRec* o = op(OP_LT, "<", {{"BIG", big}, {"BIG", big}});
  EXPECT_EQ(qorevalops(o), o);
  EXPECT_EQ(cs_->msgNo, RC_MSGISSUED);
  EXPECT_NE(log().find("178-838"), std::string::npos) << log();
  // The refusal comes before dispatch, so the numeric handler was not entered.
  EXPECT_EQ(gSeen.numeric, 0);
  // The status of the refusal is cleared so that the second evaluation of the same record does not
  // start with it.
  cs_->msgNo = 0;
  // The flag belongs to the operation, not to the operand: the same oversized matrix now reaches
  // the handler.
  o->optype |= OKM_NOSIZECHECK;
  EXPECT_EQ(qorevalops(o), nullptr);
  EXPECT_EQ(gSeen.numeric, 1);
  // The true shape must be back before TearDown releases the value.
  big->rows = big->cols = 1;
  big->data = own;
}

TEST_F(ExecEval, StatusesBelowMinusOneKeepTheResultAndGoOn) {
  struct Case {
    int32_t rc;
    const char* message;  // null: none
  };
  const Case cases[] = {{RC_WARN, "178-62"}, {RC_WARNED, nullptr}, {-5, "178-33"}};
  ValueDesc* a = value("A", 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    // Capturing starts anew for each case; otherwise text logged by an earlier status could
    // satisfy the searches of a later one.
    hkLogSink().captureStart();
    // R is emptied so that data found afterwards comes from this case.
    qorvalclear(result_);
    gSeen.rc = c.rc;
    OpRec* first = op(OP_LT, "<", {{"A", a}, {"A", a}});
    // A second operation in the chain shows that evaluation went on: two calls are expected, and
    // no status is left in msgNo.
    first->next = op(OP_LT, "<", {{"A", a}, {"A", a}});
    gSeen.numeric = 0;
    EXPECT_EQ(qorevalops(first), nullptr);
    EXPECT_EQ(cs_->msgNo, 0);
    EXPECT_EQ(gSeen.numeric, 2);
    ASSERT_NE(result_->data, nullptr);
    if (c.message != nullptr) {
      EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
    // The operation is reported either way.
    EXPECT_NE(log().find("Operation <"), std::string::npos) << log();
  }
}

// A call that warns that its result argument is an expression and then
// fails stays a failure.
TEST_F(ExecEval, AFailureAfterAWarningIsNotASuccess) {
  // The handler leaves a warning status in msgNo but returns a failure. The returned status must
  // win, so the chain stops at the first record and the second is not run.
  gSeen.setStatus = RC_WARNED;
  gSeen.rc = RC_CALLFAIL;
  ValueDesc* a = value("A", 1, 1);
  OpRec* o = op(OP_LT, "<", {{"A", a}, {"A", a}});
  o->next = op(OP_LT, "<", {{"A", a}, {"A", a}});
  EXPECT_EQ(qorevalops(o), o);
  EXPECT_EQ(cs_->msgNo, RC_CALLFAIL);
  EXPECT_EQ(gSeen.numeric, 1);
  EXPECT_NE(log().find("ERROR 178-12:"), std::string::npos) << log();
}

TEST_F(ExecEval, AnOverflowLeftByAHandlerFailsItsOperationOnce) {
  cs_->numTable->slot[OP_LT] = &overflowingHandler;
  ValueDesc* a = value("A", 1, 1);
  OpRec* o = op(OP_LT, "<", {{"A", a}, {"A", a}});
  o->next = op(OP_LT, "<", {{"A", a}, {"A", a}});
  EXPECT_EQ(qorevalops(o), o);
  // The handler returned RC_OK, so this status can only come from the overflow it left behind.
  EXPECT_EQ(cs_->msgNo, RC_MSGISSUED);
  EXPECT_EQ(gSeen.numeric, 1);
  EXPECT_NE(log().find("ERROR 176-46: Overflow in <."), std::string::npos) << log();
  // The math guard must not stay active after the evaluator has left the failed operation.
  EXPECT_FALSE(QorMathGuard::live());
}

// ---- Offloaded runs through a library double ------------------------------------

struct FakeLibrary {
  // The table is the first member, so the address of the object is also the address of its words,
  // which is what the test installs as the interface. Words that are not assigned stay null.
  void* word[HK_IFACE_WORDS] = {};
  int registered = 0;
  int fetched = 0;
  uint32_t ranFunc = 0;
  int32_t runStatus = 0;
  int32_t kind = 0;
  std::vector<int32_t> inputs, outputs;

  // The entry points are static functions and reach the object through this pointer. The
  // constructor sets it, so the most recently built double receives the calls.
  static FakeLibrary* self;
  // Hands out indexes from 1 in the order of registration, which lets a test tell from the lists
  // passed to run which matrix was registered first.
  static int32_t reg(void*, int32_t* index, uint32_t*, int32_t, int32_t, void*, int32_t, int32_t) {
    *index = ++self->registered;
    return 0;
  }
  static int32_t run(void*, uint32_t f, const int32_t* in, const int32_t* out, uint32_t, void*) {
    self->ranFunc = f;
    // Both lists carry their length in element 0. The list {1, 2} means one entry, number 2, and
    // is stored as {2}.
    self->inputs.assign(in + 1, in + 1 + in[0]);
    self->outputs.assign(out + 1, out + 1 + out[0]);
    return self->runStatus;
  }
  // Only counts the calls. The output parameters are left as the caller set them.
  static int32_t fetch(void*, int32_t*, int32_t*, int32_t*, void**, int32_t*, int32_t*, uint32_t*) {
    ++self->fetched;
    return 0;
  }
  static int32_t errorKind(void*) { return self->kind; }
  static int32_t zero(void*) { return 0; }
  FakeLibrary() {
    self = this;
    word[HKM_REGISTER] = reinterpret_cast<void*>(&reg);
    word[HKM_RUN] = reinterpret_cast<void*>(&run);
    word[HKM_FETCH] = reinterpret_cast<void*>(&fetch);
    word[HKM_ERROR_KIND] = reinterpret_cast<void*>(&errorKind);
    word[HKM_ERROR_CLEAR] = reinterpret_cast<void*>(&zero);
    word[HKM_ERROR_CODE] = reinterpret_cast<void*>(&zero);
    word[HKM_ERROR_ACK] = reinterpret_cast<void*>(&zero);
  }
};
FakeLibrary* FakeLibrary::self = nullptr;

TEST_F(ExecEval, LargeOperationsRunInTheLibraryAndItsErrorsAreReported) {
  cs_->numTable->slot[OP_SUM] = &numericHandler;
  // 1000 x 100 gives exactly 100000 elements, the smallest size at which the rule for sums sends
  // the work out.
  ValueDesc* big = value("X", 1000, 100);
  OpRec* o = op(OP_SUM, "SUM", {{"X", big}});
  // The record names its offload rule by index, looked up here from the operation code.
  o->rule = static_cast<int32_t>(cs_->objects->ruleIndex[OP_SUM]);
  // Without the library's words the handler computes it.
  EXPECT_EQ(qorevalops(o), nullptr);
  EXPECT_EQ(gSeen.numeric, 1);
  FakeLibrary lib;
  objects_.hkmatrixIface = &lib;
  EXPECT_EQ(qorevalops(o), nullptr);
  // The count has not moved, so the library ran in place of the handler and not in addition to it.
  EXPECT_EQ(gSeen.numeric, 1);
  EXPECT_EQ(lib.ranFunc, 65u);
  // The operand was registered first and got index 1; the result came second and got 2.
  EXPECT_EQ(lib.inputs, (std::vector<int32_t>{1}));
  EXPECT_EQ(lib.outputs, (std::vector<int32_t>{2}));
  EXPECT_EQ(lib.fetched, 2);  // the result, then the input
  // A nonzero status fails the run, and the error kind the double reports leads to the message
  // checked below.
  lib.runStatus = 7;
  lib.kind = 2;
  EXPECT_EQ(qorevalops(o), o);
  EXPECT_EQ(cs_->msgNo, RC_MSGISSUED);
  EXPECT_NE(log().find("176-49"), std::string::npos) << log();
  // lib is a local object and dies before TearDown runs, so the pointer to it must not remain in
  // the shared state.
  objects_.hkmatrixIface = nullptr;
}

TEST(ExecTruth, ZeroMissingAndEmptyValuesAreFalse) {
  struct Case {
    std::vector<double> x;
    int32_t truth;
  };
  // One false element makes the whole value false: 1, 0, 3 gives 0. The sign does not matter, so
  // -0.5 is true, but infinity counts as false just like a missing value.
  const Case cases[] = {
      {{1, 2, 3}, 1}, {{1, 0, 3}, 0}, {{1, zmissdot()}, 0}, {{1, std::numeric_limits<double>::infinity()}, 0}, {{}, 0}, {{-0.5}, 1},
  };
  for (const Case& c : cases) {
    ValueDesc v{};
    v.type = VT_NUMERIC;
    v.elemLen = 8;
    v.rows = 1;
    v.cols = static_cast<int32_t>(c.x.size());
    // The cases are const while the descriptor needs a writable pointer, hence the copy. An empty
    // case gets a null pointer with 0 columns.
    std::vector<double> data = c.x;
    v.data = data.empty() ? nullptr : data.data();
    EXPECT_EQ(qortruth(&v), c.truth);
  }
  EXPECT_EQ(qortruth(nullptr), 0);
}

// ---- The executor on statements no program can produce ----------------------------

class ExecRun : public ExecEval {
 protected:
  // Appends a statement to the immediate module. The executor then meets the statements in the
  // order in which a test creates them.
  StmtRec* stmt(uint8_t kind, OpRec* ops = nullptr) {
    auto* s = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
    s->kind = kind;
    std::memset(s->ref, ' ', sizeof s->ref);
    std::memset(s->keyword, ' ', sizeof s->keyword);
    s->ops = ops;
    // Gives each statement its own source position: 257 for the first, 513 for the second.
    s->srcPos = 256 * (++line_) + 1;
    *immed_.stmtTail = s;
    // Moving the tail to the new next field keeps the following append from overwriting this
    // statement.
    immed_.stmtTail = &s->next;
    return s;
  }
  int line_ = 0;
};

TEST_F(ExecRun, AnUnrecognizedKindIsReportedAndTheRunGoesOn) {
  std::string why;
  ASSERT_EQ(hkOptionSet("DEBUG", "QOR", &why), 0) << why;
  ValueDesc* a = value("A", 1, 1, 7.0);
  stmt(57);
  stmt(200);
  // An ordinary assignment follows the two unknown kinds. R can only become 7 if the executor got
  // past both of them.
  stmt(STMT_ASSIGN, op(OP_MOVE, "MOVE", {{"A", a}}));
  EXPECT_EQ(qorexst(), 0);
  EXPECT_EQ(cs_->msgNo, 0);
  size_t first = log().find("qorexst: unrecog op");
  ASSERT_NE(first, std::string::npos) << log();
  // Searching from one past the first hit requires a second message, so both unknown statements
  // must have been reported.
  EXPECT_NE(log().find("qorexst: unrecog op", first + 1), std::string::npos) << log();
  ASSERT_NE(result_->data, nullptr);
  EXPECT_EQ(*static_cast<double*>(result_->data), 7.0);
}

TEST_F(ExecRun, AReturnedValueWithoutACallerIsAnError) {
  StmtRec* r = stmt(STMT_RETURN);
  r->arg = name("A");
  r->argValue = value("A", 1, 1);
  // The executor returns 0 even though the statement failed; the error shows in the log and in the
  // pause record instead.
  EXPECT_EQ(qorexst(), 0);
  EXPECT_NE(log().find("ERROR 179-113:"), std::string::npos) << log();
  // The error paused the run: a pause record is current.
  ASSERT_NE(cs_->runModule, nullptr);
  EXPECT_EQ(cs_->curModule, cs_->runModule);
  // The pause record keeps the interrupted module and the statement that failed, so both must lead
  // back to where the run stopped.
  EXPECT_EQ(cs_->runModule->caller, &immed_);
  EXPECT_EQ(cs_->runModule->callStmt, r);
}

}  // namespace
