// The matrix printer of the numerical modules: panels of columns, the
// number width, the storage forms, the format codes, the p-value field and
// centred titles, read back from the captured procedure output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "nlp/support/zmatprint.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

namespace {

class NlpMatrixPrint : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    line(80, false);
  }
  static void line(int32_t size, bool centre) {
    hkPrintLine().settings.lineSize = size;
    hkPrintLine().settings.center = centre ? 1 : 0;
  }
  static std::vector<std::string> lines() {
    std::vector<std::string> v;
    std::istringstream in(out());
    for (std::string s; std::getline(in, s);) v.push_back(s);
    return v;
  }
  static std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string w; in >> w;) v.push_back(w);
    return v;
  }
};

// Eight-character label fields C1 .. Cn.
std::string labels(int n) {
  std::string s;
  for (int j = 1; j <= n; ++j) {
    std::string l = "C" + std::to_string(j);
    s += l + std::string(8 - l.size(), ' ');
  }
  return s;
}

TEST_F(NlpMatrixPrint, TwentyColumnsInEqualPanels) {
  // 89 columns hold 7 cells of 12 (width 10, gap 2): panels of 7, 7 and 6,
  // with the computed width as with the given one.
  const std::string names = labels(20);
  double x[20];
  for (int j = 0; j < 20; ++j) x[j] = j + 1;
  for (int32_t width : {10, 0}) {
    hkOutSink().captureStart();
    line(89, false);
    ASSERT_EQ(qbecpf(x, 1, 20, 0, "rbu", width, nullptr, nullptr, 0, 0, names.data(), 8, 0, nullptr,
                     nullptr, nullptr, 0, 0),
              0);
    const std::vector<std::string> v = lines();
    ASSERT_EQ(v.size(), 13u) << out();
    const size_t panel[3] = {7, 7, 6};
    for (int p = 0; p < 3; ++p) {
      const std::vector<std::string> head = words(v[static_cast<size_t>(p) * 5]);
      const std::vector<std::string> row = words(v[static_cast<size_t>(p) * 5 + 2]);
      ASSERT_EQ(head.size(), panel[p]) << out();
      ASSERT_EQ(row.size(), panel[p]) << out();
      EXPECT_EQ(head[0], "C" + std::to_string(p * 7 + 1));
      EXPECT_EQ(row.back(), std::to_string(p * 7 + static_cast<int>(panel[p])));
      // The rule spans the panel's cells; labels and numbers end together.
      EXPECT_EQ(v[static_cast<size_t>(p) * 5 + 1], std::string(panel[p] * 12, '-'));
      EXPECT_EQ(v[static_cast<size_t>(p) * 5].size(), v[static_cast<size_t>(p) * 5 + 2].size());
      if (p < 2) {
        EXPECT_EQ(v[static_cast<size_t>(p) * 5 + 3], "");  // the skip between panels
        EXPECT_EQ(v[static_cast<size_t>(p) * 5 + 4], "");
      }
    }
  }
  // The rule character is the second one of FORMCHAR.
  ASSERT_EQ(hkOptionSet("FORMCHAR", "|=---|+|---+=|-/\\<>*", nullptr), 0);
  hkOutSink().captureStart();
  qbecpf(x, 1, 3, 0, "ru", 10, nullptr, nullptr, 0, 0, names.data(), 8, 0, nullptr, nullptr, nullptr, 0, 0);
  // Three cells of 12 and 4 extra blanks each.
  EXPECT_EQ(lines().at(1), std::string(3 * 16, '=')) << out();
}

// Records the number width the printer hands a cell callback.
int32_t gCellWidth = 0;
void cellWidth(PrintRequest*, int32_t, int32_t, int32_t width) { gCellWidth = width; }

TEST_F(NlpMatrixPrint, NumberWidth) {
  struct Case {
    int32_t lineSize, cols, width, expected;
  };
  const Case cases[] = {
      {80, 1, 0, 12},    // room to spare: at most 12
      {80, 100, 0, 8},   // a crowded line: at least 8
      {89, 20, 0, 10},   // 8, widened by the spare of 7 cells
      {5, 3, 0, 8},      // a line narrower than one cell keeps 8
      {80, 2, 40, 32},   // a given width is cut to 32
      {80, 2, -40, 32},
      {80, 2, 5, 5},
  };
  const double x[100] = {};
  for (const Case& c : cases) {
    line(c.lineSize, false);
    PrintRequest r{};
    r.rows = 1;
    r.cols = c.cols;
    r.data = x;
    r.width = c.width;
    r.cell = &cellWidth;
    gCellWidth = -1;
    ASSERT_EQ(zprtformchar(&r), 0);
    EXPECT_EQ(gCellWidth, c.expected) << c.lineSize << " " << c.cols << " " << c.width;
  }
  // A given width of 40 prints a field of 32 after the gap.
  line(80, false);
  hkOutSink().captureStart();
  const double one = 1;
  qbecpf(&one, 1, 1, 0, "rb", 40, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0);
  const std::string row = lines().at(1);
  EXPECT_EQ(row.size(), 2u + 4u + 32u) << out();  // the gap and the extra blanks before it
}

TEST_F(NlpMatrixPrint, StorageForms) {
  // 3 x 3: a full matrix by rows, and a packed triangle 1, 2 3, 4 5 6.
  const double full[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const double packed[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    int32_t shape;
    const double* data;
    double expected[3][3];
  };
  const Case cases[] = {
      {'r', full, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {0, full, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {'c', full, {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}}},
      {'d', full, {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}},
      {'l', packed, {{1, 0, 0}, {2, 3, 0}, {4, 5, 6}}},
      {'t', packed, {{1, 0, 0}, {2, 3, 0}, {4, 5, 6}}},
      {'u', packed, {{1, 2, 4}, {0, 3, 5}, {0, 0, 6}}},
      {'s', packed, {{1, 2, 4}, {2, 3, 5}, {4, 5, 6}}},
      {'x', full, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    PrintRequest r{};
    r.rows = 3;
    r.cols = 3;
    r.data = c.data;
    r.shape = c.shape;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_EQ(zpmval(&r, i, j), c.expected[i][j]) << char(c.shape) << i << j;
    }
  }
  // A leading dimension wider than the matrix.
  PrintRequest r{};
  r.rows = 2;
  r.cols = 2;
  r.data = full;
  r.shape = 'c';
  r.ld = 3;
  EXPECT_EQ(zpmval(&r, 1, 1), 5);
}

TEST_F(NlpMatrixPrint, FormatCodes) {
  // 2 x 2 in fields of 10: the cells of both rows, in order.
  struct Case {
    const char* options;
    double x[4];
    std::vector<int32_t> digits;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {"rb", {1.5, 100000, 2, -3}, {}, {"1.5", "100000", "2", "-3"}},
      {"re", {1.5, -20, 0, 2}, {}, {"1.500E+00", "-2.000E+01", "0.000E+00", "2.000E+00"}},
      // One code for the table, from its largest magnitude.
      {"r", {1.5, 123.25, 2, 2}, {}, {"1.50000", "123.25000", "2.00000", "2.00000"}},
      // One per column, and one per value.
      {"rc", {1.5, 123.25, 2, 2}, {}, {"1.5000000", "123.25000", "2.0000000", "2.00000"}},
      {"rq", {1.5, 123.25, 2, 2}, {}, {"1.5000000", "123.25000", "2.0000000", "2.0000000"}},
      // Given codes: digits[0] for the table, or one per column.
      {"r", {1.5, 123.25, 2, 2}, {2}, {"1.50", "123.25", "2.00", "2.00"}},
      {"rc", {1.5, 123.25, 2, 2}, {1, 3}, {"1.5", "123.250", "2.0", "2.000"}},
      // Small values in E notation, against the table's or the column's code.
      {"rs", {1.5, 123.25, 0.001, 0}, {}, {"1.50000", "123.25000", "1.000E-03", "0.00000"}},
      {"rcs", {1.5, 123.25, 0.001, 0.001}, {}, {"1.5000000", "123.25000", "0.0010000", "1.000E-03"}},
      // p-values.
      {"rp", {0.00003, 0.5, 1, -1}, {}, {"<.0001", "0.5000", "1.0000", "<.0001"}},
  };
  for (const Case& c : cases) {
    hkOutSink().captureStart();
    qbecpf(c.x, 2, 2, 0, c.options, 10, c.digits.empty() ? nullptr : c.digits.data(), nullptr, 0, 0,
           nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0);
    std::vector<std::string> got;
    for (const std::string& l : lines()) {
      for (const std::string& w : words(l)) got.push_back(w);
    }
    EXPECT_EQ(got, c.cells) << c.options << "\n" << out();
  }
}

TEST_F(NlpMatrixPrint, PValueField) {
  const double missing = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    int32_t w, d;
    std::string text;
    int32_t rc;
  };
  const Case cases[] = {
      {0.00003, 6, 4, "<.0001", 0},
      {0.00003, 0, 0, "<.0001", 0},     // w 0 means 6
      {0.00003, 7, 3, "  <.001", 0},
      {-0.2, 6, 4, "<.0001", 0},        // below 0 counts as 0
      {0.5, 6, 4, "0.5000", 0},
      {0.12345, 8, 0, "0.123450", 0},   // d' = w - 2
      {0.5, 6, 2, "  0.50", 0},
      {0.5, 2, 4, "**", 1},
      {0.5, 1, 4, "*", 1},
      {missing, 6, 4, "     .", 0},
      {0.5, 40, 4, std::string(34, ' ') + "0.5000", 0},  // right-justified in the 40
  };
  for (const Case& c : cases) {
    char out[48];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(zfmtpval(c.x, c.w, c.d, out), c.rc) << c.text;
    const size_t n = c.text.size();
    EXPECT_EQ(std::string(out, n), c.text);
    EXPECT_EQ(out[n], '#') << c.text;  // nothing past the field
  }
}

TEST_F(NlpMatrixPrint, CentredTitleAndTable) {
  // A 1 x 3 vector with the title "X" on a centring line of 40: the title
  // in the middle, no label line, one row.
  line(40, true);
  const double x[3] = {1, 2, 3};
  ASSERT_EQ(qbecpf(x, 1, 3, 0, "rb", 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, "X", nullptr, 0, 0), 0);
  const std::vector<std::string> v = lines();
  ASSERT_EQ(v.size(), 3u) << out();
  EXPECT_EQ(v[0], std::string(19, ' ') + "X");
  EXPECT_EQ(v[1], "");
  // Cells of 13 fill 39 of the 40 columns: the block starts at column 1.
  EXPECT_EQ(v[2], std::string(12, ' ') + "1" + std::string(12, ' ') + "2" + std::string(12, ' ') + "3");

  // A title of two lines, row labels with a head, each line centred.
  hkOutSink().captureStart();
  const char rows[] = "A       B       ";
  const double y[2] = {1, 2};
  PrintRequest r{};
  r.rows = 2;
  r.cols = 1;
  r.data = y;
  r.format = 'b';
  r.rowlabels = rows;
  r.rowhead = "Row";
  r.collabels = "Value   ";
  r.title = "Estimates/At the end";
  ASSERT_EQ(zprtformchar(&r), 0);
  const std::vector<std::string> t = lines();
  ASSERT_EQ(t.size(), 7u) << out();
  EXPECT_EQ(t[0], std::string(15, ' ') + "Estimates");
  EXPECT_EQ(t[1], std::string(15, ' ') + "At the end");
  EXPECT_EQ(t[2], "");
  // RW 3 (the head), cell 12 + 2 + 4 extra: 21 wide, from column 10.
  EXPECT_EQ(r.panelwidth, 3 + 18);
  EXPECT_EQ(r.left, (40 - 21) / 2 + 1);
  EXPECT_EQ(t[3], std::string(9, ' ') + "Row" + std::string(13, ' ') + "Value");
  EXPECT_EQ(t[4], "");
  EXPECT_EQ(t[5], std::string(9, ' ') + "A" + std::string(19, ' ') + "1");
  EXPECT_EQ(t[6], std::string(9, ' ') + "B" + std::string(19, ' ') + "2");
}

TEST_F(NlpMatrixPrint, SmallHelpers) {
  EXPECT_EQ(zfirstinset("rxcq", 4, "qbecpf", 6, 0), 'c');
  EXPECT_EQ(zfirstinset("rxyz", 4, "qbecpf", 6, '?'), '?');
  EXPECT_EQ(zfirstinset(nullptr, 4, "qbecpf", 6, '?'), '?');
  EXPECT_EQ(zmaxnonblank("ab  abc d   ", 4, 4, 3), 3);
  EXPECT_EQ(zmaxnonblank(nullptr, 4, 4, 3), 4);
  EXPECT_EQ(zmaxnonblank("ab  ", 4, 4, 0), 0);
  // Nothing for an empty matrix.
  EXPECT_EQ(qbecpf(nullptr, 0, 3, 0, "r", 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, "X", nullptr, 0, 0), 0);
  EXPECT_EQ(out(), "");
}

}  // namespace
