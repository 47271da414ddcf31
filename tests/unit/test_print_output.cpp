// The output delivery system: the manager's operations in the orders the
// core calls them, what the capture records, and the text the renderer
// writes for a single matrix and for a table of columns.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "host/hkobject.h"
#include "host/hksupervisor.h"
#include "host/hkoutput.h"
#include "host_fixture.h"
#include "platform/output/output.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"
#include "protocol/value.h"

namespace {

// Drives the output manager through attribute lists and checks return codes, the captured calls
// and the rendered text. SetUp obtains the manager and starts the capture that ops() and attr()
// read. A single matrix goes through create, HK_OUT_MATRIX, HK_OUT_MATRIX_BIND, produce and
// HK_OUT_CLOSE. A table goes through create, its columns, HK_OUT_COLUMNS_END, HK_OUT_BIND on the
// manager, its rows, HK_OUT_ROWS_END and HK_OUT_DELIVER; steps taken out of this order are
// refused.
class PrintOutput : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    HkObject* qor = hkTextFromLit("QOR", 3);
    int32_t one = 1;
    // The create call stores the new object in manager through the HK_ATTR_OBJECT_OUT item. The
    // count of 6 passed below has to match this list.
    HkAttrItem items[] = {
        {143, HK_ATTR_TEXT, "tds", 3},         {146, HK_ATTR_TEXT, "manager", 7},
        {144, HK_ATTR_OBJECT_OUT, &manager, 0}, {138, HK_ATTR_TEXT_OBJECT, qor, 0},
        {148, HK_ATTR_INT, &one, 0},            {5587, HK_ATTR_FLAG, &one, 0},
    };
    ASSERT_EQ(zattrcall(hkObjRootGet(), nullptr, HK_M_CREATE, 6, hkArgWord(items)), 0u);
    ASSERT_NE(manager, nullptr);
    // Capture starts last, so record 0 is the first operation of the test itself; the call indexes
    // given to attr() count from there.
    hkOutCaptureStart();
  }
  void TearDown() override {
    hkOutCaptureStop();
    HostStep::TearDown();
  }

  // The attributes stay the caller's: an operation stores out objects there.
  int32_t call(void* object, uint32_t op, std::vector<HkOutAttr>& attrs) {
    // An empty list is passed as a null pointer with count 0.
    return hkOutCall(object, op, attrs.empty() ? nullptr : attrs.data(),
                     static_cast<int32_t>(attrs.size()));
  }
  // Takes braced lists written in the call. The named parameter is an lvalue, so this forwards to
  // the overload above; an object stored into such a list is lost with it, so callers that need
  // one keep a named vector.
  int32_t call(void* object, uint32_t op, std::vector<HkOutAttr>&& attrs) {
    return call(object, op, attrs);
  }
  void* create(const char* cls, const char* name) {
    std::vector<HkOutAttr> a = {hkOutString(HK_OA_TDS, "tds", 3),
                                hkOutString(HK_OA_CLASS, cls, std::char_traits<char>::length(cls)),
                                hkOutObjectOut(HK_OA_OUT)};
    // The name is appended after the out attribute, which therefore stays at index 2, where the
    // result is read back.
    if (name != nullptr) a.push_back(hkOutText(HK_OA_NAME, text(name)));
    EXPECT_EQ(hkOutCall(manager, HK_OUT_CREATE, a.data(), static_cast<int32_t>(a.size())), 0);
    return a[2].v.object;
  }
  static HkObject* text(const std::string& s) {
    return hkTextFromLit(s.data(), static_cast<int64_t>(s.size()));
  }
  // A dynamic value travels as two attributes, the name directly followed by the value, so the
  // pair must stay together when it is appended to a longer list.
  static std::vector<HkOutAttr> dyn(const char* name, HkOutAttr value) {
    return {hkOutText(HK_OA_DYNNAME, text(name)), value};
  }
  static void append(std::vector<HkOutAttr>& to, const std::vector<HkOutAttr>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }
  std::vector<uint32_t> ops() const {
    std::vector<uint32_t> v;
    for (const HkOutCallRecord& c : hkOutCaptured()) v.push_back(c.op);
    return v;
  }
  // Returns the first attribute with this id. A bind carries HK_OA_SLOT twice, and this yields the
  // out slot because it is sent first. A call index past the record makes at() throw.
  std::string attr(size_t callIndex, uint16_t id) const {
    const HkOutCallRecord& c = hkOutCaptured().at(callIndex);
    for (const HkOutAttrRecord& a : c.attrs) {
      if (a.id == id) return a.value;
    }
    return "<absent>";
  }

  // A numeric matrix as the single-matrix path sends it.
  int32_t numericMatrix(const double* data, int32_t rows, int32_t cols, const char* name,
                        bool generated) {
    void* m = create("matrix", nullptr);
    // No label text is passed: with `generated` the labels come from the patterns, so row 2
    // becomes ROW2, and without it the null patterns leave the rows and columns unlabelled.
    std::vector<HkOutAttr> d = {
        hkOutPtr(HK_OA_MATDATA, HK_OK_DOUBLES, data), hkOutI32(HK_OA_MATROWS, rows),
        hkOutPtr(HK_OA_ROWLABELS, HK_OK_CHARS, nullptr), hkOutI32(HK_OA_ROWLABELCOUNT, rows),
        hkOutI32(HK_OA_ROWLABELLEN, 0),
        hkOutPtr(HK_OA_ROWGEN, HK_OK_CHARS, generated ? "ROW%d" : nullptr),
        hkOutI32(HK_OA_MATCOLS, cols), hkOutPtr(HK_OA_COLLABELS, HK_OK_CHARS, nullptr),
        hkOutI32(HK_OA_COLLABELCOUNT, 0), hkOutI32(HK_OA_COLLABELLEN, 0),
        hkOutPtr(HK_OA_COLGEN, HK_OK_CHARS, generated ? "COL%d" : nullptr),
        hkOutString(HK_OA_STORAGE, "rb", 2)};
    EXPECT_EQ(call(m, HK_OUT_MATRIX, d), 0);
    std::vector<HkOutAttr> b = {hkOutText(HK_OA_TEMPLATE, text("QOR.numeric.matrix")),
                                hkOutText(HK_OA_NAME, text(name)), hkOutI32(HK_OA_MATWIDTH, 9),
                                hkOutByte(HK_OA_NOFOLD, 0), hkOutI32(HK_OA_SPACING, 1),
                                hkOutI32(HK_OA_PRESPACE, 1), hkOutF64(HK_OA_FUZZ, 0),
                                hkOutText(HK_OA_FORMAT, nullptr), hkOutText(395, nullptr),
                                hkOutFlag(HK_OA_FORMCASE, 0), hkOutText(HK_OA_LABELTEXT, nullptr),
                                hkOutI32(397, 0), hkOutText(HK_OA_LABEL, nullptr)};
    append(b, dyn("ts", hkOutI32(HK_OA_DYNVALUE, 2)));
    EXPECT_EQ(call(m, HK_OUT_MATRIX_BIND, b), 0);
    // produce is a function pointer in the object and is called directly, not through hkOutCall.
    // Its result is saved first because the close that follows frees the matrix object, so m must
    // not be used after it.
    int32_t rc = static_cast<HkOutObject*>(m)->produce(m, HK_OUT_PRODUCE);
    EXPECT_EQ(call(manager, HK_OUT_CLOSE, {hkOutFlag(HK_OA_PAGEFLAG, 0)}), 0);
    return rc;
  }

  // A numeric column of `rows` cells, contiguous with the given stride.
  std::vector<HkOutAttr> numberColumn(const double* first, int32_t stride, const char* label,
                                      const char* name, int32_t prespace) {
    std::vector<HkOutAttr> c = {hkOutI32(HK_OA_DECIMALS, 99)};
    append(c, dyn("fuzz", hkOutF64(HK_OA_DYNVALUE, 0)));
    c.push_back(hkOutText(HK_OA_TEMPLATE, text("nmatrix")));
    c.push_back(hkOutI32(HK_OA_TYPE, 5));
    append(c, dyn("csplit", hkOutByte(HK_OA_DYNVALUE, 0)));
    append(c, dyn("cmwidth", hkOutI32(HK_OA_DYNVALUE, 9)));
    append(c, dyn("cmxwidth", hkOutI32(HK_OA_DYNVALUE, 9)));
    c.push_back(hkOutI32(HK_OA_WIDTH, 9));
    append(c, dyn("prespace", hkOutI32(HK_OA_DYNVALUE, prespace)));
    // The last five entries are data, stride, count, label and name. MixedTableWithAShorterValue
    // replaces the data entry by its position, size() - 5, so an entry added below this line would
    // make it overwrite the wrong one.
    c.push_back(hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, first));
    c.push_back(hkOutI32(HK_OA_STRIDE, stride));
    c.push_back(hkOutI32(HK_OA_COUNT, 1));
    c.push_back(hkOutText(HK_OA_LABEL, label != nullptr ? text(label) : nullptr));
    c.push_back(hkOutText(HK_OA_NAME, text(name)));
    return c;
  }

  void* manager = nullptr;
};

TEST_F(PrintOutput, SingleMatrixCallsAndText) {
  const double x[] = {1, 2, 3, 4.5, -5, 6};
  ASSERT_EQ(numericMatrix(x, 2, 3, "X", false), 0);
  // The 0 between bind and close is the direct produce call, which is recorded too.
  EXPECT_EQ(ops(), (std::vector<uint32_t>{HK_OUT_CREATE, HK_OUT_MATRIX, HK_OUT_MATRIX_BIND, 0,
                                           HK_OUT_CLOSE}));
  EXPECT_EQ(attr(0, HK_OA_OUT), "out=matrix1");
  EXPECT_EQ(attr(1, HK_OA_ROWGEN), "none");
  EXPECT_EQ(attr(2, HK_OA_TEMPLATE), "\"QOR.numeric.matrix\"");
  EXPECT_EQ(attr(2, HK_OA_NAME), "\"X\"");
  EXPECT_EQ(hkOutCallText(hkOutCaptured()[3]), "matrix1 produce");
  EXPECT_EQ(out(),
            "\n"
            "        X\n"
            "        1         2         3\n"
            "      4.5        -5         6\n"
            "\n");
  EXPECT_EQ(hkOutObjectsLive(), 0);  // the close freed the matrix object
}

TEST_F(PrintOutput, GeneratedLabelsAndContinuationLines) {
  // The label ROW1 takes 4 columns and each field 1 + 9 more. Three fields end at 4 + 30 = 34 and
  // a fourth would end at 44, past 40, so COL4 continues on a line marked with a colon, in the
  // header as well as in the rows.
  hkPrintLine().settings.lineSize = 40;
  const double x[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(numericMatrix(x, 2, 4, "X", true), 0);
  EXPECT_EQ(attr(1, HK_OA_ROWGEN), "\"ROW%d\"");
  EXPECT_EQ(out(),
            "\n"
            "X         COL1      COL2      COL3\n"
            ":         COL4\n"
            "\n"
            "ROW1         1         2         3\n"
            ":            4\n"
            "\n"
            "ROW2         5         6         7\n"
            ":            8\n"
            "\n"
            "\n");
}

TEST_F(PrintOutput, CharacterMatrixWithGivenLabels) {
  // Elements lie row by row without terminators: row 2 starts at offset 2 * 3 = 6 with "ef ". The
  // labels are packed the same way, with length 2 for rows and 6 for columns, so "first" carries a
  // blank as padding.
  const char data[] = "ab cd ef gh ";  // 2 x 2, element length 3
  const char rows[] = "r1r2";
  const char cols[] = "first second";
  void* m = create("matrix", nullptr);
  ASSERT_EQ(call(m, HK_OUT_MATRIX,
                 {hkOutPtr(HK_OA_CHARDATA, HK_OK_CHARS, data), hkOutI32(HK_OA_CHARLEN, 3),
                  hkOutI32(HK_OA_MATROWS, 2), hkOutI32(HK_OA_MATCOLS, 2),
                  hkOutPtr(HK_OA_ROWLABELS, HK_OK_CHARS, rows), hkOutI32(HK_OA_ROWLABELCOUNT, 2),
                  hkOutI32(HK_OA_ROWLABELLEN, 2), hkOutPtr(HK_OA_ROWGEN, HK_OK_CHARS, nullptr),
                  hkOutPtr(HK_OA_COLLABELS, HK_OK_CHARS, cols), hkOutI32(HK_OA_COLLABELCOUNT, 2),
                  hkOutI32(HK_OA_COLLABELLEN, 6), hkOutPtr(HK_OA_COLGEN, HK_OK_CHARS, nullptr),
                  hkOutString(HK_OA_STORAGE, "r", 1)}),
            0);
  std::vector<HkOutAttr> b = {hkOutText(HK_OA_TEMPLATE, text("QOR.character.matrix")),
                              hkOutText(HK_OA_NAME, text("C")),
                              hkOutText(HK_OA_LABELTEXT, text("Pairs")),
                              hkOutText(HK_OA_FORMAT, nullptr), hkOutI32(HK_OA_MATWIDTH, 3)};
  append(b, dyn("ts", hkOutI32(HK_OA_DYNVALUE, 0)));
  ASSERT_EQ(call(m, HK_OUT_MATRIX_BIND, b), 0);
  ASSERT_EQ(static_cast<HkOutObject*>(m)->produce(m, HK_OUT_PRODUCE), 0);
  // The label text stands over the row labels and widens their column to 5. The column labels
  // widen the cells from 3 to 6.
  EXPECT_EQ(out(),
            "Pairs first  second\n"
            "\n"
            "r1    ab     cd\n"
            "r2    ef     gh\n"
            "\n");
}

TEST_F(PrintOutput, MixedTableWithAShorterValue) {
  const double a[] = {1, 2, 3, 4};  // 2 x 2
  const double b[] = {7, 8, 9};     // 3 x 1
  // Stands in for the cells that the shorter value lacks; it prints as blanks, not as a dot.
  const double filler = std::bit_cast<double>(MISSING_UNDERSCORE_BITS);
  // One address for each table row. The 2 x 2 value is stored by rows, so its first column is a[0]
  // and a[2], and the third row points at the filler.
  const double* a0[] = {&a[0], &a[2], &filler};
  const double* a1[] = {&a[1], &a[3], &filler};
  void* d = create("data", "A_B");
  std::vector<HkOutAttr> c0 = numberColumn(nullptr, 8, "A", "A", 1);
  // Swaps the data entry for the array of cell addresses; the null given to numberColumn is never
  // sent.
  c0[c0.size() - 5] = hkOutPtr(HK_OA_POINTERS, HK_OK_ADDRESS, a0);
  std::vector<HkOutAttr> c1 = numberColumn(nullptr, 8, nullptr, "Col2", 1);
  c1[c1.size() - 5] = hkOutPtr(HK_OA_POINTERS, HK_OK_ADDRESS, a1);
  ASSERT_EQ(call(d, HK_OUT_COLUMN, c0), 0);
  ASSERT_EQ(call(d, HK_OUT_COLUMN, c1), 0);
  // This column is contiguous instead: 8 is the stride in bytes, the size of a double.
  ASSERT_EQ(call(d, HK_OUT_COLUMN, numberColumn(b, 8, "B", "B", 1)), 0);
  ASSERT_EQ(call(d, HK_OUT_COLUMNS_END, {}), 0);
  // The slot id appears twice: the first entry receives the table object, the second hands in the
  // data object. The table is read from bind[0] after the call and is what HK_OUT_DELIVER needs.
  std::vector<HkOutAttr> bind = {hkOutObjectOut(HK_OA_SLOT), hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, d),
                                 hkOutText(HK_OA_TEMPLATE, text("QOR.mixed.matrix"))};
  append(bind, dyn("ts", hkOutI32(HK_OA_DYNVALUE, 2)));
  ASSERT_EQ(call(manager, HK_OUT_BIND, bind), 0);
  void* table = bind[0].v.object;
  // All three rows are taken in one call, so each address array must hold three entries.
  ASSERT_EQ(call(d, HK_OUT_ROWS, {hkOutI32(HK_OA_ROWCOUNT, 3)}), 0);
  ASSERT_EQ(call(d, HK_OUT_ROWS_END, {}), 0);
  ASSERT_EQ(call(manager, HK_OUT_DELIVER, {hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, table)}), 0);
  ASSERT_EQ(call(manager, HK_OUT_CLOSE, {hkOutFlag(HK_OA_PAGEFLAG, 0)}), 0);
  EXPECT_EQ(ops(), (std::vector<uint32_t>{HK_OUT_CREATE, HK_OUT_COLUMN, HK_OUT_COLUMN, HK_OUT_COLUMN,
                                           HK_OUT_COLUMNS_END, HK_OUT_BIND, HK_OUT_ROWS,
                                           HK_OUT_ROWS_END, HK_OUT_DELIVER, HK_OUT_CLOSE}));
  EXPECT_EQ(attr(5, HK_OA_SLOT), "out=table1");
  EXPECT_EQ(attr(8, HK_OA_SLOT), "table1");
  EXPECT_EQ(attr(3, HK_OA_LABEL), "\"B\"");
  EXPECT_EQ(out(),
            "\n"
            "        A                   B\n"
            "        1         2         7\n"
            "        3         4         8\n"
            "                            9\n"
            "\n");
}

TEST_F(PrintOutput, RowsTakenOneAtATime) {
  // The column is bound to the address of this variable, which has to stay alive while rows are
  // taken.
  double cell = 0;
  void* d = create("data", "Iter");
  ASSERT_EQ(call(d, HK_OUT_COLUMN,
                 {hkOutI32(HK_OA_TYPE, 5), hkOutText(HK_OA_NAME, text("f")),
                  hkOutText(HK_OA_LABEL, text("Value")), hkOutI32(HK_OA_WIDTH, 8),
                  hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, &cell)}),
            0);
  ASSERT_EQ(call(d, HK_OUT_COLUMNS_END, {}), 0);
  std::vector<HkOutAttr> bind = {hkOutObjectOut(HK_OA_SLOT), hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, d),
                                 hkOutText(HK_OA_TEMPLATE, text("Fond.NLP.Iter"))};
  ASSERT_EQ(call(manager, HK_OUT_BIND, bind), 0);
  for (double v : {0.5, 0.25}) {
    cell = v;
    // Without a row count, a call takes one row from what the cell holds at that moment. The value
    // is kept: 0.5 still prints after the cell has changed to 0.25.
    ASSERT_EQ(call(d, HK_OUT_ROWS, {}), 0);
  }
  ASSERT_EQ(call(d, HK_OUT_ROWS_END, {}), 0);
  ASSERT_EQ(call(manager, HK_OUT_DELIVER, {hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, bind[0].v.object)}),
            0);
  EXPECT_EQ(out(),
            "   Value\n"
            "     0.5\n"
            "    0.25\n"
            "\n");
}

// A count wider than its column widens the column instead of running into
// its neighbour.
TEST_F(PrintOutput, WideIntegerWidensItsColumn) {
  int32_t rest = 0, nfun = 0;
  void* d = create("data", "IterHist");
  // Type 4 goes with int32_t cells, while the columns of doubles use type 5.
  for (auto [name, cell] : {std::pair<const char*, int32_t*>{"Rest", &rest}, {"NFun", &nfun}}) {
    ASSERT_EQ(call(d, HK_OUT_COLUMN,
                   {hkOutI32(HK_OA_TYPE, 4), hkOutText(HK_OA_NAME, text(name)),
                    hkOutText(HK_OA_LABEL, text(name)), hkOutI32(HK_OA_WIDTH, 4),
                    hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, cell)}),
              0);
  }
  ASSERT_EQ(call(d, HK_OUT_COLUMNS_END, {}), 0);
  std::vector<HkOutAttr> bind = {hkOutObjectOut(HK_OA_SLOT), hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, d),
                                 hkOutText(HK_OA_TEMPLATE, text("Fond.NLP.IterHist"))};
  ASSERT_EQ(call(manager, HK_OUT_BIND, bind), 0);
  // 268550000 has 9 digits against a width of 4, so NFun grows to 9 columns and both its header
  // and the 7 are aligned to that. Rest holds 2734 in its 4 columns and stays as it is.
  for (auto [r, f] : {std::pair<int32_t, int32_t>{2734, 268550000}, {3, 7}}) {
    rest = r;
    nfun = f;
    ASSERT_EQ(call(d, HK_OUT_ROWS, {}), 0);
  }
  ASSERT_EQ(call(d, HK_OUT_ROWS_END, {}), 0);
  ASSERT_EQ(call(manager, HK_OUT_DELIVER, {hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, bind[0].v.object)}),
            0);
  EXPECT_EQ(out(),
            "Rest      NFun\n"
            "2734 268550000\n"
            "   3         7\n"
            "\n");
}

TEST_F(PrintOutput, RefusesCallsOutOfOrder) {
  void* d = create("data", "T");
  EXPECT_LT(call(d, HK_OUT_ROWS, {hkOutI32(HK_OA_ROWCOUNT, 1)}), 0);  // columns not complete
  std::vector<HkOutAttr> bind = {hkOutObjectOut(HK_OA_SLOT), hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, d),
                                 hkOutText(HK_OA_TEMPLATE, text("QOR.mixed.matrix"))};
  // The data object cannot be bound while its columns are still open.
  EXPECT_LT(call(manager, HK_OUT_BIND, bind), 0);
  ASSERT_EQ(call(d, HK_OUT_COLUMNS_END, {}), 0);
  // Once the columns are ended, no further one is accepted.
  EXPECT_LT(call(d, HK_OUT_COLUMN, {hkOutI32(HK_OA_TYPE, 5)}), 0);
  // The columns are complete by now, so the unknown template name is what makes this bind fail,
  // and it has a code of its own.
  bind[2] = hkOutText(HK_OA_TEMPLATE, text("No.such.template"));
  EXPECT_EQ(call(manager, HK_OUT_BIND, bind), HK_ERR_NOT_FOUND);
  EXPECT_EQ(call(manager, 999, {}), static_cast<int32_t>(HK_NO_INTERFACE));
  EXPECT_LT(call(manager, HK_OUT_CREATE, {hkOutString(HK_OA_TDS, "tds", 3),
                                          hkOutString(HK_OA_CLASS, "graph", 5),
                                          hkOutObjectOut(HK_OA_OUT)}),
            0);
  EXPECT_LT(static_cast<HkOutObject*>(create("matrix", nullptr))->produce(nullptr, 4), 0);
  // Ending the section also frees the data and matrix objects that were never delivered, which the
  // live count confirms.
  EXPECT_EQ(call(manager, HK_OUT_END, {}), 0);
  EXPECT_EQ(hkOutObjectsLive(), 0);
}

TEST_F(PrintOutput, TraceWritesEveryCallToTheLog) {
  // With the capture off, the trace is shown to work without it, and the record stays empty.
  hkOutCaptureStop();
  ASSERT_EQ(hkOptionSet("DEBUG", "TDS", nullptr), 0);
  ASSERT_EQ(call(manager, HK_OUT_PAGE, {hkOutFlag(HK_OA_LOG, 1)}), 0);
  // The line gives the object, the operation number and, in parentheses, the attribute id with its
  // value.
  EXPECT_EQ(log(), "TDS: manager 435 (445 1)\n");
  EXPECT_TRUE(hkOutCaptured().empty());
  // Started again so that the stop in TearDown has its counterpart.
  hkOutCaptureStart();
}

}  // namespace

namespace {

// The print line places text at display columns: text after characters of
// several bytes lines up, and a wide character that a placement splits
// gives way to blanks.
TEST(PrintLine, ColumnsAreDisplayColumns) {
  // The print line is shared, so the test clears its text before use and resets both text and
  // column at the end.
  HkPrintLine& p = hkPrintLine();
  p.text.clear();
  // Seven bytes but six columns, because the second character takes two bytes. The x placed at
  // column 8 therefore leaves one blank, in column 7.
  hkPrintLinePut("M\xC3\x9CLLER", 7, 1);
  hkPrintLinePut("x", 1, 8);
  EXPECT_EQ(p.text, "M\xC3\x9CLLER x");
  EXPECT_EQ(p.settings.column, 8);
  // Covers columns 2 and 3, the two-byte letter and the first L. Three bytes give way to two, yet
  // the rest keeps its columns.
  hkPrintLinePut("UE", 2, 2);
  EXPECT_EQ(p.text, "MUELER x");
  p.text.clear();
  // Two characters of three bytes, each two columns wide, in columns 1-2 and 3-4. The a at column
  // 2 splits the first, whose other half turns blank; the b at column 4 does the same to the
  // second.
  hkPrintLinePut("\xE6\x97\xA5\xE6\x9C\xAC", 6, 1);
  hkPrintLinePut("a", 1, 2);
  EXPECT_EQ(p.text, " a\xE6\x9C\xAC");
  hkPrintLinePut("b", 1, 4);
  EXPECT_EQ(p.text, " a b");
  p.text.clear();
  p.settings.column = 0;
}

}  // namespace
