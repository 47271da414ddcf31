// PRINT as output tables: how values group, the calls and attributes each
// table makes, and the faults of the table path that are mended (values of
// element length 0 given back on every way out, "/" counting the lines it
// writes, group names held to the name field).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "protocol/rc.h"
#include "test_print_fixture.h"

namespace {

// Fixture for PRINT tests that look at both sides of one statement: the text it prints and the
// output calls it makes. Capturing runs from SetUp to TearDown. Each test builds values, chains
// them as print items and hands them to run, which returns the text; capturedOps and capturedAttr
// then give the calls and their attributes. The second index of capturedAttr counts calls of that
// one operation, from 0.
class PrintTables : public PrintStep {
 protected:
  void SetUp() override {
    PrintStep::SetUp();
    hkOutCaptureStart();
  }
  void TearDown() override {
    hkOutCaptureStop();
    PrintStep::TearDown();
  }
  // Stopping and starting the capture again drops the calls of an earlier run, so a test can print
  // several times and still count from 0. The price is that calls of the earlier run must be
  // checked before the next one.
  std::string run(SlistRec* items) {
    hkOutCaptureStop();
    hkOutCaptureStart();
    return printTables(items);
  }
};

using Ops = std::vector<uint32_t>;

TEST_F(PrintTables, SmallValuesMakeOneMixedTable) {
  ValueDesc* x = seq("X", 2, 1);
  ValueDesc* y = num("Y", 2, 1, {3, 4.5});
  ValueDesc* z = chars("Z", 2, 1, 2, "abcd");
  std::string text = run(link({value(x), value(y), value(z)}));
  EXPECT_EQ(capturedOps(), (Ops{HK_OUT_CREATE, HK_OUT_COLUMN, HK_OUT_COLUMN, HK_OUT_COLUMN,
                                HK_OUT_COLUMNS_END, HK_OUT_BIND, HK_OUT_ROWS, HK_OUT_ROWS_END,
                                HK_OUT_DELIVER, HK_OUT_CLOSE}));
  // The group takes its name from its values' names in print order, joined by "_".
  EXPECT_EQ(capturedAttr(HK_OUT_CREATE, 0, HK_OA_NAME), "\"X_Y_Z\"");
  EXPECT_EQ(capturedAttr(HK_OUT_CREATE, 0, HK_OA_CLASS), "\"data\"");
  EXPECT_EQ(capturedAttr(HK_OUT_CREATE, 0, HK_OA_SPAN), "-1");
  EXPECT_EQ(capturedAttr(HK_OUT_BIND, 0, HK_OA_TEMPLATE), "\"QOR.mixed.matrix\"");
  EXPECT_EQ(capturedAttr(HK_OUT_BIND, 0, HK_OA_DYNVALUE), "2");  // printAdv before the first
  EXPECT_EQ(capturedAttr(HK_OUT_ROWS, 0, HK_OA_ROWCOUNT), "2");
  // Type 5 goes with the numeric X and type 6, checked below, with the character Z, whose element
  // width 2 is the length of its texts "ab" and "cd".
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_TYPE), "5");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_DECIMALS), "99");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_LABEL), "\"X\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_NAME), "\"X\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_DATA), "@address");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 2, HK_OA_TYPE), "6");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 2, HK_OA_ELEMWIDTH), "2");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 2, HK_OA_TEMPLATE), "\"cmatrix\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_COLFORMAT), "<absent>");
  EXPECT_EQ(capturedAttr(HK_OUT_CLOSE, 0, HK_OA_PAGEFLAG), "0");
  // Numbers stand right-aligned in nine places with one blank between columns, so Y ends in
  // position 19 and the text of Z starts in position 21.
  EXPECT_EQ(text,
            "\n"
            "        X         Y Z\n"
            "        1         3 ab\n"
            "        2       4.5 cd\n"
            "\n");
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(PrintTables, AValueAloneIsASingleMatrix) {
  ValueDesc* x = num("X", 2, 3, {1, 2, 3, 4, 5.5, 6});
  std::string text = run(link({value(x)}));
  // A lone value takes the matrix calls in place of COLUMN, BIND and ROWS, even with several
  // columns. The operation between the bind and the close is expected with code 0.
  EXPECT_EQ(capturedOps(), (Ops{HK_OUT_CREATE, HK_OUT_MATRIX, HK_OUT_MATRIX_BIND, 0, HK_OUT_CLOSE}));
  EXPECT_EQ(capturedAttr(HK_OUT_CREATE, 0, HK_OA_CLASS), "\"matrix\"");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX, 0, HK_OA_MATROWS), "2");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX, 0, HK_OA_MATCOLS), "3");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX, 0, HK_OA_ROWGEN), "none");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX, 0, HK_OA_COLGEN), "none");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX, 0, HK_OA_STORAGE), "\"rb\"");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_TEMPLATE), "\"QOR.numeric.matrix\"");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_NAME), "\"X\"");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_MATWIDTH), "9");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_LABELTEXT), "none");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_DYNVALUE), "2");
  EXPECT_EQ(text,
            "\n"
            "        X\n"
            "        1         2         3\n"
            "        4       5.5         6\n"
            "\n");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_FORMAT), "none");

  // Wider than the line: generated labels, unless WIDE is on.
  run(link({value(seq("W", 1, 12))}));
  // Twelve columns of nine places with eleven blanks between them take 119 positions. The
  // generators are patterns with %d for the number, where the 2 by 3 matrix above had none.
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX, 0, HK_OA_ROWGEN), "\"ROW%d\"");
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX, 0, HK_OA_COLGEN), "\"COL%d\"");
  cs()->optWide = 1;
  run(link({value(seq("W", 1, 12))}));
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX, 0, HK_OA_ROWGEN), "none");
  // The option lives in the shared session state and is not touched by run, so it is put back
  // before the literal is printed.
  cs()->optWide = 0;

  // A character literal alone: its name with "_" for the "*".
  std::string lit = run(link({value(literal("Hello"))}));
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_TEMPLATE), "\"QOR.character.matrix\"");
  // Only the quote and "_LIT" are compared, five characters in all; the rest of the literal's name
  // is left open.
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_NAME).substr(0, 5), "\"_LIT");
  // A literal prints no heading, so its text follows the first blank line directly.
  EXPECT_EQ(lit, "\nHello\n\n");
}

TEST_F(PrintTables, AShorterValueIsFilledBelow) {
  ValueDesc* a = seq("A", 2, 1);
  ValueDesc* b = num("B", 3, 1, {7, 8, 9});
  std::string text = run(link({value(a), value(b)}));
  // The longest value sets the row count: A has 2 rows and B has 3, so the table has 3.
  EXPECT_EQ(capturedAttr(HK_OUT_ROWS, 0, HK_OA_ROWCOUNT), "3");
  // A cannot be read as one plain array for 3 rows, so its column passes pointers and no data
  // address. B fills the table and keeps the direct address. In the text the third row is blank
  // under A.
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_POINTERS), "@address");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_DATA), "<absent>");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 1, HK_OA_DATA), "@address");
  EXPECT_EQ(text,
            "\n"
            "        A         B\n"
            "        1         7\n"
            "        2         8\n"
            "                  9\n"
            "\n");
}

TEST_F(PrintTables, AutonameAddsAnIdColumn) {
  cs()->optAutoname = 1;
  ValueDesc* a = seq("A", 2, 1);
  ValueDesc* b = num("B", 2, 1, {7, 8});
  std::string text = run(link({value(a), value(b)}));
  // The id column comes first as column 0, which moves A to column 1 and B to column 2. Its ROW1
  // and ROW2 appear at the left of the text.
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_TYPE), "66");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_NAME), "\"Col0\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_LABEL), "none");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_DYNNAME), "\"id\"");
  // The label holds two parts split by a NUL, and each part becomes a heading line of its own: "A"
  // above "Col1". The column name stays plain "A".
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 1, HK_OA_LABEL), "\"A\\0Col1\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 1, HK_OA_NAME), "\"A\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 2, HK_OA_LABEL), "\"B\\0Col2\"");
  EXPECT_EQ(text,
            "\n"
            "             A         B\n"
            "          Col1      Col2\n"
            "ROW1         1         7\n"
            "ROW2         2         8\n"
            "\n");
}

TEST_F(PrintTables, SeparatorsAndPages) {
  ValueDesc* a = seq("A", 1, 1);
  ValueDesc* b = seq("B", 1, 1);
  std::string text = run(link({value(a), separator(PRINT_ITEM_LINE), value(b)}));
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 0, HK_OA_DYNVALUE), "2");
  // The separator ends the group, so A and B become two matrices. Only the first carries the
  // advance of 2; the second has 0.
  EXPECT_EQ(capturedAttr(HK_OUT_MATRIX_BIND, 1, HK_OA_DYNVALUE), "0");
  EXPECT_EQ(text, "\n        A\n        1\n\n        B\n        1\n\n");

  // "/": a new page, then printAdv - 1 lines counted as they are written.
  cs()->printLines = 4;
  text = run(link({value(a), separator(PRINT_ITEM_PAGE), value(b), separator(PRINT_ITEM_PAGE)}));
  // Each "/" closes the table before it and then makes a PAGE call. The last one has no value
  // after it, so a CLOSE follows its PAGE with no CREATE between.
  EXPECT_EQ(capturedOps(), (Ops{HK_OUT_CREATE, HK_OUT_MATRIX, HK_OUT_MATRIX_BIND, 0, HK_OUT_CLOSE,
                                HK_OUT_PAGE, HK_OUT_CREATE, HK_OUT_MATRIX, HK_OUT_MATRIX_BIND, 0,
                                HK_OUT_CLOSE, HK_OUT_PAGE, HK_OUT_CLOSE}));
  EXPECT_EQ(text, "\n\n\n        A\n        1\n\n\n\n\n\n        B\n        1\n\n\n\n\n\n");
}

TEST_F(PrintTables, EmptyCharacterValuesAreGivenBack) {
  ValueDesc* e1 = chars("E1", 1, 2, 0, "");
  ValueDesc* e2 = chars("E2", 2, 1, 0, "");
  // The data addresses are kept because printing works with a patched element width of 1.
  // Afterwards both the address and the length 0 must be the old ones, or later statements would
  // see a changed value.
  void* d1 = e1->data;
  void* d2 = e2->data;
  run(link({value(e1), value(e2)}));
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_ELEMWIDTH), "1");
  EXPECT_EQ(e1->data, d1);
  EXPECT_EQ(e2->data, d2);
  EXPECT_EQ(e1->elemLen, 0u);
  EXPECT_EQ(e2->elemLen, 0u);
  // Also when the statement fails after the patch.
  run(link({value(e1), value(undefined("U"))}));
  EXPECT_EQ(cs()->msgNo, 1000);
  EXPECT_EQ(e1->data, d1);
  EXPECT_EQ(e1->elemLen, 0u);
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(PrintTables, ValuesThatCannotBePrinted) {
  ValueDesc* huge = seq("HUGE", 1, 1);
  // Only the dimensions are changed, the data still holds one element. 3 times 1000000000 is
  // 3000000000 elements, over the limit even at one byte each, so the refusal must come before any
  // data is read or any output call is made.
  huge->rows = 3;
  huge->cols = 1000000000;
  run(link({value(huge)}));
  EXPECT_EQ(cs()->msgNo, 1000);
  EXPECT_NE(log().find("holds 2147483647 bytes or more"), std::string::npos);
  EXPECT_TRUE(capturedOps().empty());

  ValueDesc* list = seq("L", 1, 1);
  list->type = VT_LIST;
  run(link({value(list)}));
  EXPECT_NE(log().find("L holds a table or a list"), std::string::npos);

  // With a text root set, PRINT makes no output calls. The root is cleared before the assertions,
  // so that an ASSERT that leaves the test early cannot leave it set.
  hkTextRootCurrentSet(this);
  run(link({value(seq("X", 1, 1))}));
  run(link({value(seq("X", 1, 1))}));
  hkTextRootCurrentSet(nullptr);
  EXPECT_TRUE(capturedOps().empty());
  const std::string once = "Output tables are not produced";
  size_t at = log().find(once);
  ASSERT_NE(at, std::string::npos);
  // Two statements ran, yet the message may stand in the log once only; the search goes on just
  // behind the first hit.
  EXPECT_EQ(log().find(once, at + 1), std::string::npos);
}

TEST_F(PrintTables, GroupNamesStayInTheirField) {
  cs()->stmtHostWord = 64;
  const std::string n20a(20, 'A');
  const std::string n20b(20, 'B');
  run(link({value(seq(n20a, 1, 1)), value(seq(n20b, 1, 1))}));
  // The full name would be 41 characters. It is cut to 20 + 1 + 10 = 31 and closed with "_", which
  // makes 32.
  EXPECT_EQ(capturedAttr(HK_OUT_CREATE, 0, HK_OA_NAME), "\"" + n20a + "_" + std::string(10, 'B') + "_\"");
  cs()->stmtHostWord = 8;
  run(link({value(seq("ABCD", 1, 1)), value(seq("EFGH", 1, 1))}));
  // With a host word of 8 the field is shorter: "ABCD_EFGH" would be 9 characters, so "ABCD_EF"
  // and the closing "_" fill exactly 8.
  EXPECT_EQ(capturedAttr(HK_OUT_CREATE, 0, HK_OA_NAME), "\"ABCD_EF_\"");
}

}  // namespace

namespace {

// Calls the graph operation directly with an operation record built by hand, instead of going
// through a list of print items.
class PrintGraph : public PrintTables {
 protected:
  // The record is sized for its argument count and starts zeroed, so fields not set here are 0.
  // Arguments fill the slots in the order given: table name, template, then the values. The
  // capture is restarted as in run. The record is freed after the call, while the values stay with
  // the test.
  int32_t tdsgraph(std::initializer_list<ValueDesc*> args) {
    auto* op = static_cast<OpRec*>(std::calloc(1, qoroprecbytes(static_cast<int32_t>(args.size()))));
    op->code = OP_TDSGRAPH;
    op->narg = static_cast<int32_t>(args.size());
    op->capacity = op->narg;
    int32_t k = 0;
    for (ValueDesc* v : args) op->slots[k++].value = v;
    hkOutCaptureStop();
    hkOutCaptureStart();
    int32_t rc = qorbitdsgraph(op, cs(), OP_TDSGRAPH);
    std::free(op);
    return rc;
  }
};

TEST_F(PrintGraph, NamedColumnsGoToTheCallersTemplate) {
  ValueDesc* name = chars("N", 1, 1, 5, "Graph");
  ValueDesc* tmpl = chars("T", 1, 1, 20, "QOR.Table");
  ValueDesc* x = seq("X", 2, 2);
  // Label elements are four characters long, and the blanks around them must not reach the column:
  // " lo " gives the name "lo".
  attrs(x)->colNames = chars("C", 1, 2, 4, " lo hi ");
  ValueDesc* y = seq("Y", 3, 1);
  EXPECT_EQ(tdsgraph({name, tmpl, x, y}), 0);
  EXPECT_EQ(capturedAttr(HK_OUT_CREATE, 0, HK_OA_NAME), "\"Graph\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_NAME), "\"lo\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_LABEL), "\"lo\"");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 1, HK_OA_NAME), "\"hi\"");
  // Y has no column labels: it adds no columns; X is shorter than the
  // table and reads its cells through pointers with the filler below.
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 2, HK_OA_NAME), "<no call>");
  EXPECT_EQ(capturedAttr(HK_OUT_COLUMN, 0, HK_OA_POINTERS), "@address");
  EXPECT_EQ(capturedAttr(HK_OUT_BIND, 0, HK_OA_TEMPLATE), "\"QOR.Table\"");
  // Y adds no column but still counts for the length: its 3 rows set the row count, although X has
  // only 2.
  EXPECT_EQ(capturedAttr(HK_OUT_ROWS, 0, HK_OA_ROWCOUNT), "3");
  // A numeric table name is refused with its own return code, while an undefined value is a host
  // error with message 1000. The block count at the end covers both failures as well as the good
  // call.
  EXPECT_EQ(tdsgraph({num("N", 1, 1, {1}), tmpl, x}), RC_NOTCHAR);
  EXPECT_EQ(tdsgraph({name, tmpl, undefined("U")}), RC_HOSTERR);
  EXPECT_EQ(cs()->msgNo, 1000);
  EXPECT_EQ(liveBlocks(), 0u);
}

}  // namespace
