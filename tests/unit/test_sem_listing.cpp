// The listing of compiled statements before they are linked: each
// statement as its STEND ends it, with the DEBUG trace on, through the
// core's qorstmtlist, for a corpus of statements.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "core/link/listing.h"
#include "parser/parserstate.h"
#include "test_sem_double.h"

namespace {

using semdouble::SemParse;

// Stands in for the double's stmtList, which only collects pointers in Core::listed; with this
// entry the statement goes to the core's own listing code and its text reaches the step's output.
void listReal(StmtRec* s) { qorstmtlist(s); }

class SemListing : public SemParse {
 protected:
  void SetUp() override {
    SemParse::SetUp();
    // The base SetUp allocates the Core that c() returns and fills its vector, so this replacement
    // has to come after it.
    c().vector.stmtlist = &listReal;
    // With the trace off only the position line of a statement is printed, without its code,
    // argument or operations.
    c().cs.traceOn = 1;
  }
  // Procedure output with addresses masked: they differ from run to run.
  std::string listing() {
    // Only the address is replaced; blanks printed before it stay, which is why the expected text
    // has them ahead of PTR.
    return std::regex_replace(out(), std::regex("0x[0-9a-f]+"), "PTR");
  }
};

// Literals are numbered through the whole corpus while temporaries restart in each statement, so
// adding or moving a statement renumbers the literals after it as well as the lines. The DO's "by
// 2" uses up *LIT1009 although no listing line shows it, hence *LIT1010 for 'a' in the PRINT.
const char kCorpus[] =
    "x = a + b * 2;\n"
    "y = f(a, , -b);\n"
    "s = m[+, 2] || 'txt';\n"
    "m[2, ] = {1 2 3};\n"
    "if x < y then z = 1; else z = 2;\n"
    "do i = 1 to n by 2;\n"
    "end;\n"
    "print x [format = best12.] 'a', y;\n"
    "call sub(x, y + 1);\n"
    "run mod;\n"
    "start f(p, q = 1) global(g);\n"
    "finish f;\n";

const char kListing[] = R"(Statement at line 1 column 1  code= 1 arg.n=X arg.a=   PTR
Operation * at line 1 column 11  code= 19 nres= 1 narg= 2 operands: B, *LIT1001
Operation + at line 1 column 7  code=  9 nres= 1 narg= 2 operands: A, _TEM1001
Statement at line 2 column 1  code= 1 arg.n=Y arg.a=   PTR
Operation - at line 2 column 12  code= 17 nres= 1 narg= 1 operands: B
Operation F at line 2 column 6  code=  0 nres= 1 narg= 3 operands: A, , _TEM1001
Statement at line 3 column 1  code= 1 arg.n=S arg.a=   PTR
Operation [ at line 3 column 6  code= 27 nres= 1 narg= 3 operands: M, $SUB0001, *LIT1002
Operation || at line 3 column 13  code= 22 nres= 1 narg= 2 operands: _TEM1001, *LIT1003
Statement at line 4 column 1  code= 2 arg.n=M arg.a=   PTR
Operation [ at line 4 column 2  code= 31 nres= 0 narg= 4 operands: M, *LIT1004, , *LIT1005
Statement at line 5 column 1  code= 3 arg.n=_TEM1001 arg.a=   PTR
Operation < at line 5 column 6  code=158 nres= 1 narg= 2 operands: X, Y
Statement at line 5 column 15  code= 1 arg.n=Z arg.a=   PTR
Operation MOVE at line 5 column 15  code= 32 nres= 1 narg= 1 operands: *LIT1006
Statement at line 5 column 22  code=10
Statement at line 5 column 27  code= 1 arg.n=Z arg.a=   PTR
Operation MOVE at line 5 column 27  code= 32 nres= 1 narg= 1 operands: *LIT1007
Statement at line 6 column 1  code= 4 arg.n=I arg.a=   PTR
Operation MOVE at line 6 column 1  code= 32 nres= 1 narg= 1 operands: *LIT1008
Statement at line 7 column 1  code=11
Statement at line 8 column 1  code=12
 stlist:   5   0 X flist:     BEST 12  0 stlist:   5   0 *LIT1010 stlist:   0   8 stlist:   5   0 Y
Statement at line 9 column 1  code= 5 ref=     SUB
Operation + at line 9 column 15  code=  9 nres= 1 narg= 2 operands: Y, *LIT1011
 stlist:   4   0 X stlist:   4   0 _TEM1001
Statement at line 10 column 1  code=26 ref=     MOD
Statement at line 11 column 1  code=24 ref=       F
 stlist:   4   0 P stlist:   4   0 Q stlist:   4   1 G
Statement at line 12 column 1  code=25 ref=       F
)";

TEST_F(SemListing, StatementsAreListedAsTheyEnd) {
  ASSERT_EQ(run(kCorpus), 0) << log();
  EXPECT_EQ(listing(), kListing);
}

TEST_F(SemListing, OperationsWithoutAPositionTakeTheStatements) {
  ASSERT_EQ(run("x = a + b;"), 0);
  StmtRec* s = c().immed.stmts;
  c().cs.curStmt = s;
  // A zero position makes the listing fall back on the position of curStmt, which is why that is
  // set by hand here.
  s->ops->srcPos = 0;
  // A negative position is listed as an offset instead of a line: -(12 * 256 + 5) = -3077 gives
  // offset 12, column 5.
  s->srcPos = -(12 * 256 + 5);
  size_t before = out().size();
  qoropwhere(s->ops);
  EXPECT_EQ(listing().substr(before),
            "Operation + at offset  12 column   5  code=  9 nres= 1 narg= 2 operands: A, B\n");
  c().cs.traceOn = 0;
  before = out().size();
  qorstmtlist(s);
  EXPECT_EQ(out().substr(before), "Statement at offset  12 column   5\n");
  // The statement is still linked in the module, whose statements TearDown frees, so curStmt must
  // not go on pointing to it.
  c().cs.curStmt = nullptr;
}

TEST_F(SemListing, CallsNamedThroughTheirCallBlock) {
  OpRec* op = parser<QorSemOpNewFn>(PSV_SEMOPNEW, 1);
  std::memset(op->name, ' ', sizeof op->name);
  std::memcpy(op->name, "SQRT", 4);
  EXPECT_EQ(std::string(qoropname(op), 4), "SQRT");
  CallBlock call{};
  std::memset(call.name, ' ', sizeof call.name);
  std::memcpy(call.name, "MYFUNC", 6);
  qoropcalleeset(op, &call);
  // Once a call block is attached its name wins over the operation's own. Names are blank-padded
  // to 32 characters, here 6 letters and 26 blanks, so the length is passed explicitly.
  EXPECT_EQ(std::string(qoropname(op), 32), std::string("MYFUNC") + std::string(26, ' '));
  // This operation hangs on no statement, so modStmtFree would not reach it.
  semdouble::memFree(op, -1);
}

}  // namespace
