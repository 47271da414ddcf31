// The dispatch tables, the default handlers and the offload decisions.
#include <cstring>
#include <vector>

#include "core/link/dispatch_table.h"
#include "core/link/handlers.h"
#include "core/exec/offload.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

// Codes whose handlers the tables must hold, across the families and the
// codes that only one half serves.
TEST(ExecDispatch, TablesAssignTheHandlersOfEachCode) {
  // One expected assignment: the handler for a code in the numeric table and the one in the
  // character table. The two may be the same, as for code 32, or one may be a refusing handler
  // where only the other half serves the code.
  struct Row {
    int code;
    QorHandler* num;
    QorHandler* chr;
  };
  const Row rows[] = {
      {0, &qorhdlunknown, &qorhdlunknown},
      {1, &qoropelem, &qoropcharcmp},
      {9, &qoropelem, &qorcharconcat},
      {16, &qoropelem, &qorhdlnochar},
      {23, &qoropidxrange, &qorcharrange},
      {24, &qoroptransmul, &qorhdlnochar},
      {27, &qoropsubreduce, &qorhdlnocharmsg},
      {30, &qorhdlunknown, &qortextqueue},
      {32, &qoropmove, &qoropmove},
      {35, &qorhdlunknown, &qorhdlnochar},
      {40, &qorhdlnonum, &qorcharconcat},
      {55, &qorbirank, &qorhdlnocharmsg},
      {71, &qorelemfunc, &qorhdlnochar},
      {86, &qorhdlunknown, &qortextqueue},
      {87, &qoroptransmul, &qorhdlnochar},
      {93, &qorhdlunknown, &qorbiconvmod},
      {111, &qoropuserfunc, &qoropuserfunc},
      {132, &qorhdlunknown, &qorhdlnochar},
      {142, &qorbidslib, &qorbidslib},
      {143, &qorhdlunknown, &qorbidslib},
      {156, &qoropallany, &qorhdlnochar},
      {158, &qoropallany, &qoropcharallany},
      {166, &qorhdlunknown, &qorbiexportdatasettor},
      {172, &qorhdlunknown, &qorbiparentname},
      {175, &qorhdlnonum, &qorhdlnochar},
      {181, &qorhdlunknown, &qorbilistindex},
      {188, &qorlistitemget, &qorlistitemget},
      {201, &qorhdlunknown, &qorbitablecreatefromds},
      {204, &qorhdlunknown, &qorhdlnochar},
      {217, &qortablevartype, &qortablevartype},
      {224, &qorbitablesort, &qorbitablesort},
      {225, &qorbimodulestack, &qorbimodulestack},
  };
  // The trace names the code in a failure message. EXPECT lets the remaining rows run, so one pass
  // shows all wrong assignments.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    // The second argument selects the half: true asks for the numeric handler, false for the
    // character one.
    EXPECT_EQ(qordispatchhandler(r.code, true), r.num);
    EXPECT_EQ(qordispatchhandler(r.code, false), r.chr);
  }
}

class ExecTables : public CoreUnit {};

TEST_F(ExecTables, StepStartCopiesTablesKernelsAndRules) {
  // This call fills the tables, kernels and rules read below, so it has to come before any look at
  // cs_.
  qordispatchinit(cs_);
  ASSERT_NE(cs_->numTable, nullptr);
  ASSERT_NE(cs_->charTable, nullptr);
  // Both copies are compared with the lookup function over the full code range. ASSERT stops at
  // the first difference, and the streamed code tells which slot it was.
  for (int c = 0; c < OP_CODE_COUNT; ++c) {
    ASSERT_EQ(cs_->numTable->slot[c], qordispatchhandler(c, true)) << c;
    ASSERT_EQ(cs_->charTable->slot[c], qordispatchhandler(c, false)) << c;
  }
  EXPECT_EQ(cs_->kernels->entry[EK_ABS], &qorelemabs);
  EXPECT_EQ(cs_->kernels->entry[EK_NORMAL], &qorelemnor);
  // The index is one past the last kernel, so the array holds ELEM_KERNEL_COUNT + 1 entries and
  // ends with a null one.
  EXPECT_EQ(cs_->kernels->entry[ELEM_KERNEL_COUNT], nullptr);
  // A code without an operation: 3 for numbers, 13 for characters.
  EXPECT_EQ(cs_->numTable->slot[35](nullptr, cs_, 35), RC_NOHANDLER);
  // The refusing handlers are called with a null operation record, so they must give their status
  // without reading it.
  EXPECT_EQ(cs_->charTable->slot[35](nullptr, cs_, 35), RC_NOTNUMERIC);
  EXPECT_EQ(cs_->numTable->slot[OP_SUBSTR](nullptr, cs_, OP_SUBSTR), RC_NOTCHAR);
  EXPECT_EQ(cs_->charTable->slot[OP_RANK](nullptr, cs_, OP_RANK), RC_NOHANDLER);
  // The return codes do not show whether a handler also wrote a message, so the log is searched
  // for it separately.
  EXPECT_NE(log().find("178-79"), std::string::npos) << log();
  const OffloadRule* rules = cs_->objects->rules;
  // ruleIndex leads from an operation code to a position in rules; the checks after it address
  // rules by that position, not by code.
  EXPECT_EQ(cs_->objects->ruleIndex[OP_RANGE], 58u);
  EXPECT_EQ(cs_->objects->ruleIndex[OP_ANY_LT], 23u);
  EXPECT_EQ(rules[1].decide, &qoroffmatmul);
  EXPECT_EQ(rules[3].flags, OFFLOAD_TRANS_B);
  EXPECT_EQ(rules[40].threshold, 1600u);
  EXPECT_EQ(rules[61].decide, &qoroffalways);
  // A rule can lack a decision function, so a caller has to test decide before calling it. The
  // decide() helper of the next fixture does not, and must not be given rule 2.
  EXPECT_EQ(rules[2].decide, nullptr);
}

// ---- Offload decisions ---------------------------------------------------------

class ExecOffload : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    // The base set-up has to provide cs_ first; this call then installs the rules that decide()
    // reads.
    qordispatchinit(cs_);
    // Five slots hold one result and up to four arguments. calloc leaves the result slot without a
    // name or value.
    op_ = static_cast<OpRec*>(std::calloc(1, qoroprecbytes(5)));
    op_->capacity = 5;
    op_->nres = 1;
  }
  void TearDown() override {
    std::free(op_);
    // These pointers lead into store_ or dummy_, which belong to the fixture. They are dropped
    // before the base class takes down its state.
    for (ValueDesc& v : values_) v.data = nullptr;
    CoreUnit::TearDown();
  }
  // A numeric operand of rows x cols, or with the given elements. Without
  // them its first element is missing, so a product that gets as far as
  // the missing-value test stops there (errorCode 17) instead of reading on.
  ValueDesc* operand(int32_t rows, int32_t cols, std::vector<double> elements = {}) {
    // used_ grows over the whole test, not per decision, so one test can build 32 operands. ASSERT
    // cannot be used here because the function returns a value.
    EXPECT_LT(used_, 32);
    ValueDesc& v = values_[used_++ % 32];
    v = ValueDesc{};
    v.type = VT_NUMERIC;
    v.elemLen = 8;
    v.rows = rows;
    v.cols = cols;
    if (!elements.empty()) {
      // The parameter dies on return, so the descriptor must point into the copy kept in store_.
      store_[used_ - 1] = elements;
      v.data = store_[used_ - 1].data();
    } else {
      v.data = &dummy_;
    }
    return &v;
  }
  // Returns 1 when the rule takes the operation and 0 when it stays with the handler. A 1 does not
  // mean success: plan_.errorCode may hold a status found while deciding.
  int32_t decide(int rule, std::vector<ValueDesc*> args) {
    // Slots from an earlier call are not cleared; narg limits what counts. After a call with two
    // arguments, a call with one still has the old second operand in slots[2].
    op_->narg = static_cast<int32_t>(args.size());
    for (size_t k = 0; k < args.size(); ++k) op_->slots[1 + k].value = args[k];
    // A fresh plan keeps an errorCode or libFunc of the previous decision from satisfying the next
    // check.
    plan_ = OffloadPlan{};
    const OffloadRule* r = &cs_->objects->rules[rule];
    return r->decide(op_, r, 0, &plan_);
  }
  OpRec* op_ = nullptr;
  ValueDesc values_[32];
  std::vector<double> store_[32];
  int used_ = 0;
  double dummy_ = zmissdot();
  OffloadPlan plan_{};
};

TEST_F(ExecOffload, ThresholdsOfProductsSumsAndUnaryFunctions) {
  // Work 2000 x 1862 x 1 = 3,724,000 goes out; 3,722,000 stays.
  EXPECT_EQ(decide(1, {operand(2000, 1862), operand(1862, 1)}), 1);
  // Reaching the missing-value test proves that the work passed the threshold, without needing
  // millions of real elements.
  EXPECT_EQ(plan_.errorCode, static_cast<uint32_t>(RC_MISSING));
  EXPECT_EQ(decide(1, {operand(2000, 1861), operand(1861, 1)}), 0);
  EXPECT_EQ(decide(53, {operand(99999, 1)}), 0);
  EXPECT_EQ(decide(53, {operand(100000, 1)}), 1);
  EXPECT_EQ(plan_.libFunc, 65u);
  // ABS looks at 100000 elements, whatever its row says.
  EXPECT_EQ(decide(12, {operand(50000, 1)}), 0);
  EXPECT_EQ(decide(12, {operand(100000, 1)}), 1);
  // A scalar with 40 x 50 = 2000 elements goes out, with 40 x 49 = 1960 it stays: the larger
  // operand counts, even in second place.
  EXPECT_EQ(decide(7, {operand(1, 1), operand(40, 50)}), 1);
  EXPECT_EQ(decide(7, {operand(1, 1), operand(40, 49)}), 0);
  EXPECT_EQ(decide(44, {operand(1, 1), operand(25000, 1)}), 1);
  // Two operands of 24999 hold 49998 elements together and still stay, so the sizes are not added
  // up against the limit of 25000.
  EXPECT_EQ(decide(44, {operand(24999, 1), operand(24999, 1)}), 0);
}

TEST_F(ExecOffload, ProductsCheckShapesMissingValuesAndScalars) {
  // 1862 columns meet 1000 rows. The work is large enough to go out, so the mismatch is reported
  // through the plan.
  EXPECT_EQ(decide(1, {operand(2000, 1862), operand(1000, 4)}), 1);
  EXPECT_EQ(plan_.errorCode, static_cast<uint32_t>(RC_BADSHAPE));
  // As a matrix product 1 column would not fit 2000 rows, but a scalar operand is accepted with
  // any shape. No missing value is reported here, although both operands start with one.
  EXPECT_EQ(decide(1, {operand(1, 1), operand(2000, 1862)}), 1);
  EXPECT_EQ(plan_.libFunc, 11u);
  EXPECT_EQ(plan_.errorCode, 0u);
  // A' * B: rows of A meet rows of B; A * B': cols meet cols. Both conform,
  // so the decision gets to the missing values.
  EXPECT_EQ(decide(4, {operand(1862, 2000), operand(1862, 3)}), 1);
  EXPECT_EQ(plan_.errorCode, static_cast<uint32_t>(RC_MISSING));
  EXPECT_EQ(decide(3, {operand(2000, 1862), operand(3, 1862)}), 1);
  EXPECT_EQ(plan_.errorCode, static_cast<uint32_t>(RC_MISSING));
  // These shapes would conform for A * B, but rule 4 compares rows with rows, and 2000 differs
  // from 1862.
  EXPECT_EQ(decide(4, {operand(2000, 1862), operand(1862, 3)}), 1);
  EXPECT_EQ(plan_.errorCode, static_cast<uint32_t>(RC_BADSHAPE));
}

TEST_F(ExecOffload, SizesPastThirtyTwoBitsAreCountedInSixtyFour) {
  // 65536 x 65536 x 2: the work is 2^33; in 32 bits it wraps to 0.
  EXPECT_EQ(decide(1, {operand(65536, 65536), operand(65536, 2)}), 1);
  EXPECT_EQ(plan_.errorCode, static_cast<uint32_t>(RC_MISSING));
  // J(65536, 65536): rows x cols = 2^32, 0 in 32 bits.
  EXPECT_EQ(decide(11, {operand(1, 1, {65536}), operand(1, 1, {65536})}), 1);
  // J is judged by the values of its arguments, not by their shapes: 100 x 289 = 28900 stays,
  // while 29000 given alone goes out.
  EXPECT_EQ(decide(11, {operand(1, 1, {100}), operand(1, 1, {289})}), 0);
  EXPECT_EQ(decide(11, {operand(1, 1, {29000})}), 1);
  // 3e9 is above 2147483647, the largest 32-bit signed integer. Such a dimension stays with the
  // handler however large the product is, and so does a missing one.
  EXPECT_EQ(decide(11, {operand(1, 1, {3e9}), operand(1, 1, {1})}), 0);
  EXPECT_EQ(decide(11, {operand(1, 1, {zmissdot()}), operand(1, 1, {1e6})}), 0);
}
}  // namespace
