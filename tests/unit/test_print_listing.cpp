// The plain listing (RESET V6PRINT): values side by side, separators,
// literals, labels, continuation lines, CENTER, FUZZ, and the output
// section around a statement.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "test_print_fixture.h"

namespace {

// Matches the plain listing character by character. A test builds value descriptors, links them as
// the items of a print list and compares what printPlain returns with the whole expected text,
// blanks and empty lines included. Options set through cs() stay in force for later calls of the
// same test, so the steps inside a test depend on their order. Where the section itself matters,
// the recorded output operations are compared as well.
std::string sp(size_t n) { return std::string(n, ' '); }

class PrintListing : public PrintStep {};

TEST_F(PrintListing, SideBySideAndSeparators) {
  ValueDesc* a = seq("A", 2, 2);
  ValueDesc* b = num("B", 2, 2, {5, 6, 7, 8});
  EXPECT_EQ(printPlain(link({value(a), value(b)})),
            "\n"
            "        A                   B\n"
            "        1         2         5         6\n"
            "        3         4         7         8\n"
            "\n");
  // "," ends a line and the next header opens another: two empty lines.
  EXPECT_EQ(printPlain(link({value(a), separator(PRINT_ITEM_LINE), value(b)})),
            "\n"
            "        A\n"
            "        1         2\n"
            "        3         4\n"
            "\n"
            "\n"
            "        B\n"
            "        5         6\n"
            "        7         8\n"
            "\n");
}

// With fields of 9 columns and one blank between them, A takes 5 * 9 + 4 = 49 columns and B takes
// 39. Side by side that makes 49 + 1 + 39 = 89, more than the 80 of the line, so B opens a group
// with its own header.
TEST_F(PrintListing, AValueThatDoesNotFitStartsANewGroup) {
  ValueDesc* a = seq("A", 1, 5);
  ValueDesc* b = seq("B", 1, 4);
  const std::string fields4 = "        1         2         3         4";
  EXPECT_EQ(printPlain(link({value(a), value(b)})),
            "\n        A\n" + fields4 + "         5\n\n\n        B\n" + fields4 + "\n\n");
  cs()->optName = 0;
  EXPECT_EQ(printPlain(link({value(a), value(b)})), fields4 + "         5\n\n" + fields4 + "\n\n");
}

TEST_F(PrintListing, LiteralsShareTheLineOfTheFirstRow) {
  ValueDesc* x = seq("X", 2, 2);
  // The literal takes 7 columns, then come a blank and a field of 9, so the first number ends in
  // column 17. The second row is blank below the literal.
  EXPECT_EQ(printPlain(link({value(literal("Result:")), value(x)})),
            "\n" + sp(16) + "X\n" +
                "Result:         1         2\n" + sp(16) + "3         4\n\n");
  ValueDesc* c = chars("C", 1, 2, 2, "abcd");
  EXPECT_EQ(printPlain(link({value(c)})), "\nC\nab cd\n\n");
}

TEST_F(PrintListing, RowsWiderThanTheLineContinue) {
  ValueDesc* x = seq("X", 1, 15);
  auto fields = [](int from, int to) {
    std::string s;
    for (int k = from; k <= to; ++k) {
      std::string t = std::to_string(k);
      s += sp(9 - t.size()) + t + (k < to ? " " : "");
    }
    return s;
  };
  // A folded row gives two columns to a mark, blank on its first line and a colon on the others.
  // Seven fields then end at 2 + 7 * 9 + 6 = 71; an eighth would end at 81, so 15 values split as
  // 7, 7 and 1.
  EXPECT_EQ(printPlain(link({value(x)})),
            "\n" + sp(10) + "X\n" + "  " + fields(1, 7) + "\n" + ": " + fields(8, 14) + "\n" +
                ": " + fields(15, 15) + "\n" + "\n" + "\n");
}

TEST_F(PrintListing, RowLabelsAndGeneratedLabels) {
  ValueDesc* x = seq("X", 3, 2);
  ValueDesc* r = chars("R", 2, 1, 1, "ab");
  EXPECT_EQ(printPlain(link({value(x), value(r, PRINT_ITEM_ROWNAME)})),
            "\nX\na         1         2\nb         3         4\n" + sp(10) + "5         6\n\n");
  cs()->optAutoname = 1;
  EXPECT_EQ(printPlain(link({value(x)})),
            "\nX         COL1      COL2\n\n"
            "ROW1         1         2\n"
            "ROW2         3         4\n"
            "ROW3         5         6\n"
            "\n");
}

TEST_F(PrintListing, CenterAndFuzz) {
  cs()->printLine->center = 1;
  // (80 - 20) / 2 = 30 blanks center the 20-character name, and the value is right-aligned below
  // it, in column 50.
  ValueDesc* v = num("ABCDEFGHIJKLMNOPQRST", 1, 1, {5});
  EXPECT_EQ(printPlain(link({value(v)})),
            "\n" + sp(30) + "ABCDEFGHIJKLMNOPQRST\n" + sp(49) + "5\n\n");
  cs()->printLine->center = 0;
  cs()->optFuzz = 1;
  // FUZZ turns 1e-15 into 0, while the missing value keeps its dot.
  ValueDesc* f = num("F", 1, 3, {1e-15, zmissdot(), 2});
  EXPECT_EQ(printPlain(link({value(f)})),
            "\n        F\n        0         .         2\n\n");
}

TEST_F(PrintListing, AnEmptyListStillOpensAndClosesItsSection) {
  hkOutCaptureStart();
  EXPECT_EQ(printPlain(nullptr), "\n");
  EXPECT_EQ(capturedOps(), (std::vector<uint32_t>{HK_OUT_BEGIN, HK_OUT_FINISH, HK_OUT_CLOSE,
                                                  HK_OUT_END}));
  hkOutCaptureStop();
  hkOutCaptureStart();
  EXPECT_EQ(printTables(nullptr), "");
  EXPECT_TRUE(capturedOps().empty());
  hkOutCaptureStop();
}

TEST_F(PrintListing, OutputSectionAndAValueWithoutData) {
  hkOutCaptureStart();
  printPlain(link({value(seq("X", 1, 1))}));
  EXPECT_EQ(capturedOps(), (std::vector<uint32_t>{HK_OUT_BEGIN, HK_OUT_FINISH, HK_OUT_CLOSE,
                                                  HK_OUT_END}));
  EXPECT_EQ(capturedAttr(HK_OUT_BEGIN, 0, HK_OA_NAME), "\"QOR\"");
  EXPECT_EQ(capturedAttr(HK_OUT_BEGIN, 0, HK_OA_LABEL), "\"QOR: Printed Output\"");
  hkOutCaptureStop();

  hkOutCaptureStart();
  ValueDesc* a = seq("A", 1, 1);
  // The line separator completes A before the value without data is reached. The error then skips
  // HK_OUT_FINISH and HK_OUT_CLOSE, but HK_OUT_END still comes, so the section does not stay open.
  std::string text = printPlain(link({value(a), separator(PRINT_ITEM_LINE), value(undefined("EMPTY"))}));
  EXPECT_EQ(text, "\n        A\n        1\n\n");  // what came before stays printed
  EXPECT_EQ(cs()->msgNo, 1000);
  EXPECT_NE(log().find("EMPTY has not been given a value."), std::string::npos);
  EXPECT_EQ(capturedOps(), (std::vector<uint32_t>{HK_OUT_BEGIN, HK_OUT_END}));
  hkOutCaptureStop();
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(PrintListing, ListValueShowsTheHeadingFirst) {
  ValueDesc* x = seq("X", 1, 2);
  cs()->optV6Print = 1;
  // out() keeps growing, so its length is taken first and only the new text is compared.
  size_t before = out().size();
  qorprintlist(x);
  EXPECT_EQ(out().substr(before),
            "X      1 row       2 cols    (numeric)\n\n\n"
            "        1         2\n\n\n");
  EXPECT_EQ(cs()->optName, 1);
  ValueDesc* c = chars("NAMES", 2, 1, 8, "");
  before = out().size();
  qorvalheadtext(c);
  EXPECT_EQ(out().substr(before), "NAMES      2 rows      1 col     (character, size 8)\n\n");
}

}  // namespace
