// The layout of a printed value: widths, row-label area, name indentation
// and column splits, with the options of a PRINT item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_print_fixture.h"

namespace {

class PrintLayout : public PrintStep {
 protected:
  // Returns a block that the test must release with qorprintblockfree, or null when the layout is
  // refused.
  PrintBlock* lay(SlistRec* item) { return qorprintlayout(item, 0); }
};

TEST_F(PrintLayout, WorkedExamples) {
  struct Case {
    const char* what;
    int32_t rows, cols, nameLen, lineSize;
    bool autoname;
    int16_t colWidth, rowLabelWidth, nameIndent, totalWidth;
    int32_t colsPerLine, lineGroups;
  };
  // Four columns of 9 with three gaps of one make 39, and a row-label area of 5 makes 44. The name
  // X ends where the first column ends, so its indent is 8, or 10 behind a label area of 2. A
  // hundred columns at 7 per line need 15 groups, the last with 2. The 20-character name fills the
  // label area of 11 and the one column of 9.
  const Case cases[] = {
      {"3x4 named X", 3, 4, 1, 80, false, 9, 0, 8, 39, 4, 1},
      {"3x4 with AUTONAME", 3, 4, 1, 80, true, 9, 5, 0, 44, 4, 1},
      {"1x100 on 80 columns", 1, 100, 1, 80, false, 9, 2, 10, 72, 7, 15},
      {"1x1 named with 20 characters", 1, 1, 20, 80, false, 9, 11, 0, 20, 1, 1},
  };
  for (const Case& c : cases) {
    // Both settings are written for each case, so none inherits them from the case before.
    cs()->optAutoname = c.autoname ? 1 : 0;
    cs()->printLine->lineSize = c.lineSize;
    ValueDesc* v = seq(std::string(static_cast<size_t>(c.nameLen), 'X'), c.rows, c.cols);
    PrintBlock* b = lay(value(v));
    ASSERT_NE(b, nullptr) << c.what;
    EXPECT_EQ(b->width, 9) << c.what;
    EXPECT_EQ(b->colWidth, c.colWidth) << c.what;
    EXPECT_EQ(b->rowLabelWidth, c.rowLabelWidth) << c.what;
    EXPECT_EQ(b->nameIndent, c.nameIndent) << c.what;
    EXPECT_EQ(b->totalWidth, c.totalWidth) << c.what;
    EXPECT_EQ(b->colsPerLine, c.colsPerLine) << c.what;
    EXPECT_EQ(b->lineGroups, c.lineGroups) << c.what;
    // Without a format decimals reads 99; a format such as 8.2 puts its own number there.
    EXPECT_EQ(b->decimals, 99) << c.what;
    qorprintblockfree(b);
  }
  // Shows that freeing the blocks gave back everything the layouts took.
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(PrintLayout, ColumnLabelsWidenTheColumns) {
  ValueDesc* x = seq("X", 2, 2);
  ValueDesc* ab = chars("L", 1, 2, 1, "AB");
  // Two labels of 12 bytes; the text is one byte short and chars() fills it with a blank.
  ValueDesc* wide = chars("W", 1, 2, 12, "first column second col");
  PrintBlock* b = lay(link({value(x), value(ab, PRINT_ITEM_COLNAME)}));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->colLabelIndent, 0);
  EXPECT_EQ(b->colWidth, 9);
  EXPECT_EQ(b->colNameCount, 2);
  EXPECT_EQ(b->rowLabelWidth, 2);  // room for the name left of the labels
  qorprintblockfree(b);
  b = lay(link({value(x), value(wide, PRINT_ITEM_COLNAME)}));
  ASSERT_NE(b, nullptr);
  // The longer label sets the column width, while short ones above leave it at 9. The indent of 3
  // is the difference between 12 and the value width of 9.
  EXPECT_EQ(b->colWidth, 12);
  EXPECT_EQ(b->colLabelIndent, 3);
  qorprintblockfree(b);
}

TEST_F(PrintLayout, NumericLabelsBecomeText) {
  ValueDesc* x = seq("X", 2, 2);
  ValueDesc* labels = num("C", 1, 2, {1, 2.5});
  PrintBlock* b = lay(link({value(x), value(labels, PRINT_ITEM_COLNAME)}));
  ASSERT_NE(b, nullptr);
  // The labels are converted into a new value and the caller's numeric one is not reused. The new
  // element length is that of the longest text, "2.5", so "1" is padded on the right to three
  // bytes.
  ASSERT_NE(b->colNames, labels);
  EXPECT_EQ(b->colNames->type, VT_CHARACTER);
  EXPECT_EQ(b->colNames->elemLen, 3u);
  EXPECT_EQ(std::string(static_cast<char*>(b->colNames->data), 6), "1  2.5");
  qorprintblockfree(b);
  EXPECT_EQ(liveBlocks(), 0u);  // the converted labels go with the block
}

TEST_F(PrintLayout, LabelsOfAnotherTypeAreRefused) {
  ValueDesc* x = seq("X", 2, 2);
  ValueDesc* none = undefined("R");
  // On refusal layout returns null, so the test has no block to free; layout must have released
  // what it took, which the last check confirms.
  EXPECT_EQ(lay(link({value(x), value(none, PRINT_ITEM_ROWNAME)})), nullptr);
  EXPECT_NE(log().find("Row and column labels must be numeric or character"), std::string::npos);
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(PrintLayout, FormatWidths) {
  ValueDesc* c = chars("C", 1, 2, 3, "abcdef");
  PrintBlock* b = lay(link({value(c), format("$HEX.", 0, 0, "$HEX")}));
  ASSERT_NE(b, nullptr);
  // The format gives no width, so it follows from the data: three bytes per element at two hex
  // digits each make 6.
  EXPECT_EQ(b->width, 6);
  EXPECT_EQ(b->formatRef, static_cast<uint32_t>(HK_FMT_HEX));
  qorprintblockfree(b);
  ValueDesc* x = seq("X", 1, 2);
  b = lay(link({value(x), format("BEST12.", 12, 0, "BEST")}));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 12);
  EXPECT_EQ(b->formatRef, static_cast<uint32_t>(HK_FMT_BEST));
  EXPECT_EQ(std::string(b->formatText, 7), "BEST12.");
  qorprintblockfree(b);
  // The format EMPTY sets nothing: width and decimals are the same as for a value printed without
  // a format.
  b = lay(link({value(x), format("EMPTY", 0, 0, "EMPTY")}));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 9);
  EXPECT_EQ(b->decimals, 99);
  qorprintblockfree(b);
}

TEST_F(PrintLayout, OptionsOverrideAttributesAndAreConsumedOnce) {
  ValueDesc* x = seq("X", 2, 2);
  ValueDesc* attrRows = chars("AR", 2, 1, 4, "aaaabbbb");
  ValueDesc* r = chars("R", 2, 1, 2, "r1r2");
  ValueDesc* lab = chars("LAB", 1, 1, 6, "Totals");
  // The value already has row names as an attribute; the ROWNAME item in the list has to win over
  // them.
  attrs(x)->rowNames = attrRows;
  SlistRec* rowOpt = value(r, PRINT_ITEM_ROWNAME);
  SlistRec* labOpt = value(lab, PRINT_ITEM_LABEL);
  SlistRec* next = value(seq("Y", 1, 1));
  SlistRec* items = link({value(x), format("8.2", 8, 2), rowOpt, labOpt, next});
  PrintBlock* b = lay(items);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->rowNames, r);
  EXPECT_EQ(b->label, lab);
  // The label stands in for the name, so the length is that of "Totals" and not of X. The label
  // area of 7 is one more than that.
  EXPECT_EQ(b->nameLength, 6);
  EXPECT_EQ(b->width, 8);
  EXPECT_EQ(b->decimals, 2);
  EXPECT_EQ(b->rowLabelWidth, 7);
  // Layout marks an option it has taken by changing num from SL_EVALUATED to SL_VALUE, so the item
  // is no longer an evaluated value waiting to be printed.
  EXPECT_EQ(rowOpt->num, SL_VALUE);
  EXPECT_EQ(labOpt->num, SL_VALUE);
  EXPECT_EQ(next->num, SL_EVALUATED);  // the scan stops at the next value
  qorprintblockfree(b);
}

}  // namespace
