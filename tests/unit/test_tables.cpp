// Table values where programs cannot reach: the status translation at its
// bounds, the event report, one extension load per step, a missing
// interface, the extension's checks of columns, rows, counts, strides and
// sort requests, and no table left when a step ends.
#include <cstdio>
#include <fstream>

#include "core/tables/tables.h"
#include "host/hkinstance.h"
#include "host/hkobject.h"
#include "platform/extensions/registry.h"
#include "platform/extensions/tables/table_store.h"
#include "platform/kernel/host.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/session.h"
#include "platform/kernel/step.h"
#include "platform/supervisor/sinks.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

// Checks the table layer at three levels. Tables calls the qortbl functions, which keep the loaded
// extension in cs_->tableObjs[0] and its interface in [1], and captures their reports from the log
// sink. TableObject skips that layer and calls entries of the interface and of a table directly
// through hkTblOp. TableStep runs a script through a whole step. The live table count is shared by
// the process, so a test that leaves a table behind also spoils the counts of those after it.
class Tables : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    cs_->stmtHostWord = 32;
    uint64_t request[11] = {};
    cs_->owner = hkInstOwnerGet(zhostinstance, request);
  }
  // A test that used no table leaves slot 0 empty, hence the null check. Slot 1 is cleared along
  // with it so that no interface pointer outlives the extension. The base tear-down comes last
  // because cs_ is used up to that point.
  void TearDown() override {
    if (cs_->tableObjs[0] != nullptr) hkObjRelease(static_cast<HkExtension*>(cs_->tableObjs[0]));
    cs_->tableObjs[0] = cs_->tableObjs[1] = nullptr;
    if (cs_->owner != nullptr) zattrcall(cs_->owner, nullptr, HK_M_RELEASE, 0, 0);
    CoreUnit::TearDown();
  }
};

TEST_F(Tables, StatusesKeepTheHandlerRangeAndReportTheRest) {
  // Statuses from -2048 to 2047 come back unchanged and unreported, so the rows sit on both sides
  // of each bound. Outside that range the sign and bit 26 decide: 0x4000000 | 2048 is positive but
  // has bit 26 set, giving 0 instead of -3. Clearing the top bit of HK_TBL_NO_SUCH_COLUMN turns
  // the same error into a warning.
  const struct {
    int32_t status;
    int32_t result;
    bool reported;
  } cases[] = {
      {0, 0, false},
      {2047, 2047, false},
      {-2048, -2048, false},
      {101, 101, false},
      {2048, -3, true},                   // positive, bit 26 clear: a warning
      {-2049, RC_MSGISSUED, true},        // negative: reported, no further message
      {0x4000000 | 2048, 0, true},        // bit 26 set: silent success after the report
      {HK_TBL_WRONG_KIND, RC_MSGISSUED, true},
      {HK_TBL_NO_SUCH_COLUMN, RC_MSGISSUED, true},  // the extension's family: the event report
      {HK_TBL_NO_SUCH_COLUMN & 0x7FFFFFFF, -3, true},
  };
  for (const auto& c : cases) {
    hkLogSink().captureStart();
    EXPECT_EQ(qortblstatus(c.status), c.result) << std::hex << c.status;
    EXPECT_EQ(!hkLogSink().captureStop().empty(), c.reported) << std::hex << c.status;
  }
}

TEST_F(Tables, EventsAreWrittenAsErrorAndWarningLines) {
  EXPECT_EQ(qortblevent(0), 0);
  hkLogSink().captureStart();
  EXPECT_EQ(qortblevent(HK_TBL_NAME_TAKEN), RC_MSGISSUED);
  EXPECT_EQ(hkLogSink().captureStop(), "ERROR 179-1053: Another column of the table already has that name.\n");
  // A status without a text falls back to the table family's own report.
  hkLogSink().captureStart();
  // The top bit makes this status negative, hence an error; 0x003FC015 below has it clear and is a
  // warning with -3.
  EXPECT_EQ(qortblevent(static_cast<int32_t>(0x803FC7FFu)), RC_MSGISSUED);
  std::string log = hkLogSink().captureStop();
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  hkLogSink().captureStart();
  EXPECT_EQ(qortblevent(0x003FC015), -3);
  EXPECT_EQ(hkLogSink().captureStop().rfind("WARNING 179-", 0), 0u);
  // Without an event object the fallback status is reported.
  void* owner = cs_->owner;
  cs_->owner = nullptr;
  hkLogSink().captureStart();
  EXPECT_EQ(qortblevent(HK_TBL_NAME_TAKEN), RC_MSGISSUED);
  EXPECT_EQ(hkLogSink().captureStop(), "ERROR 179-1061: The table operation failed.\n");
  cs_->owner = owner;
}

TEST_F(Tables, TheExtensionLoadsOncePerStep) {
  const int32_t before = hkExtensionsLive();
  HkTable* a = nullptr;
  HkTable* b = nullptr;
  ASSERT_EQ(qortblnew(&a), 0);
  HkTableIface* first = static_cast<HkTableIface*>(cs_->tableObjs[1]);
  // Changing the word between the two calls shows that the name limit is renewed although the
  // extension and its interface stay the same.
  cs_->stmtHostWord = 8;
  ASSERT_EQ(qortblnew(&b), 0);
  EXPECT_EQ(hkExtensionsLive(), before + 1);
  EXPECT_EQ(cs_->tableObjs[1], first);
  EXPECT_EQ(hkTblMaxNameLength, 8);  // handed over again on every use
  EXPECT_EQ(qortbliface(), first);
  EXPECT_EQ(hkTablesLive(), 2);
  hkTblOp<TblRefFn>(a, TBL_RELEASE)(a);
  hkTblOp<TblRefFn>(b, TBL_RELEASE)(b);
  EXPECT_EQ(hkTablesLive(), 0);
}

TEST_F(Tables, NoInterfaceIsOutOfMemory) {
  // An extension that answers no table interface.
  cs_->tableObjs[0] = hkExtensionOpen(u"hknlsudb", 8, nullptr);
  ASSERT_NE(cs_->tableObjs[0], nullptr);
  HkTable* t = nullptr;
  EXPECT_EQ(qortbliface(), nullptr);
  EXPECT_EQ(qortblnew(&t), RC_NOMEM);
  ValueDesc from{}, to{};
  EXPECT_EQ(qortblcopy(&to, &from), 0);  // no table: nothing to copy
  from.type = VT_TABLE;
  // The handle is not null but is no table either, so the call has to fail for want of an
  // interface before it follows the pointer.
  from.handle = &from;
  EXPECT_EQ(qortblcopy(&to, &from), HK_TBL_NO_EXTENSION);
  EXPECT_EQ(to.handle, nullptr);
  hkLogSink().captureStart();
  EXPECT_EQ(qortblstatus(HK_TBL_NO_EXTENSION), RC_MSGISSUED);
  EXPECT_NE(hkLogSink().captureStop().find("not available"), std::string::npos);
}

TEST_F(Tables, ReStoringATableKeepsItAlive) {
  HkTable* t = nullptr;
  ASSERT_EQ(qortblnew(&t), 0);
  qorrestbl(1, t);
  // Storing the table over itself must not drop the old reference before the new one is secured,
  // or the table would be freed in between.
  qorrestbl(1, t);
  EXPECT_EQ(hkTablesLive(), 1);
  EXPECT_EQ(qortblnrow(cs_->slots[0]), 0);
  // The slot took over the reference from qortblnew, so clearing it frees the table and the test
  // needs no release of its own.
  qorvalclear(cs_->slots[0]);
  EXPECT_EQ(hkTablesLive(), 0);
}

// ---- The extension's own checks ------------------------------------------------

class TableObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ext_ = hkExtensionOpen(u"HKQORTBL", 8, nullptr);
    ASSERT_NE(ext_, nullptr);
    void* out = nullptr;
    uint8_t wrong[16] = {};
    EXPECT_NE(hkObjEntry<HkExtGetInterfaceFn>(ext_, HK_TBLEXT_GET_INTERFACE)(ext_, wrong, &out), 0);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(hkObjEntry<HkExtGetInterfaceFn>(ext_, HK_TBLEXT_GET_INTERFACE)(ext_, HK_TABLE_IFACE_ID, &out), 0);
    ti_ = static_cast<HkTableIface*>(out);
    ASSERT_EQ(hkTblOp<TiCreateFn>(ti_, TI_CREATE)(ti_, 0, &t_), 0);
  }
  // A fatal failure in SetUp skips the test body but not this, so t_ may still be null. The table
  // goes before the extension that made it, and the count in between exposes any table the test
  // left.
  void TearDown() override {
    if (t_ != nullptr) op<TblRefFn>(TBL_RELEASE)(t_);
    EXPECT_EQ(hkTablesLive(), 0);
    hkObjRelease(ext_);
  }
  // Fetches entry k of t_. Fn has to be the type that belongs to that entry, as nothing here ties
  // the two together, and the table must still be passed as the first argument.
  template <typename Fn>
  Fn* op(int k) {
    return hkTblOp<Fn>(t_, k);
  }
  HkExtension* ext_ = nullptr;
  HkTableIface* ti_ = nullptr;
  HkTable* t_ = nullptr;
};

TEST_F(TableObject, ColumnsRowsCountsAndStridesAreChecked) {
  const double x[6] = {1, 2, 3, 4, 5, 6};
  auto addNum = op<TblAddNumColumnFn>(TBL_ADD_NUM_COLUMN);
  auto addChar = op<TblAddCharColumnFn>(TBL_ADD_CHAR_COLUMN);
  // A 16-byte stride over 8-byte doubles picks x[0], x[2] and x[4]: 1, 3 and 5. This first column
  // also fixes the row count at 3.
  EXPECT_EQ(addNum(t_, u"A", 1, x, 3, 16), 0);                  // every other value
  EXPECT_EQ(addNum(t_, u"a", 1, x, 3, 16), HK_TBL_NAME_TAKEN);  // any case
  EXPECT_EQ(addNum(t_, u"B", 1, x, 2, 8), HK_TBL_ROW_COUNT);
  EXPECT_EQ(addNum(t_, u"B", 1, x, 3, 4), HK_TBL_BAD_ARGUMENT);   // stride below a value
  EXPECT_EQ(addNum(t_, u"B", 1, x, -1, 8), HK_TBL_BAD_ARGUMENT);
  EXPECT_EQ(addNum(t_, u"B", 1, nullptr, 3, 8), HK_TBL_BAD_ARGUMENT);
  EXPECT_EQ(addNum(t_, u"", 0, x, 3, 8), HK_TBL_BAD_NAME);
  EXPECT_EQ(addNum(t_, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 33, x, 3, 8), HK_TBL_BAD_NAME);
  EXPECT_EQ(addChar(t_, u"S", 1, 0, "ab cd ef ", 3, 3, 2), HK_TBL_BAD_ARGUMENT);  // stride below the length
  EXPECT_EQ(addChar(t_, u"S", 1, 0, "ab cd ef ", 3, 3, 3), 0);
  EXPECT_EQ(op<TblCountFn>(TBL_ROW_COUNT)(t_), 3);
  EXPECT_EQ(op<TblCountFn>(TBL_COLUMN_COUNT)(t_), 2);

  double v = 0;
  EXPECT_EQ(op<TblNumCellFn>(TBL_NUM_CELL)(t_, 0, 2, &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(op<TblNumCellFn>(TBL_NUM_CELL)(t_, 0, 3, &v), HK_TBL_BAD_ROW);
  EXPECT_EQ(op<TblNumCellFn>(TBL_NUM_CELL)(t_, 0, -1, &v), HK_TBL_BAD_ROW);
  EXPECT_EQ(op<TblNumCellFn>(TBL_NUM_CELL)(t_, 2, 0, &v), HK_TBL_BAD_COLUMN);
  EXPECT_EQ(op<TblNumCellFn>(TBL_NUM_CELL)(t_, 1, 0, &v), HK_TBL_WRONG_TYPE);
  char cell[8];
  // The result is the length without trailing blanks, 2 for "cd ", or a status when the cell
  // cannot be read.
  EXPECT_EQ(op<TblCharCellFn>(TBL_CHAR_CELL)(t_, 1, 1, cell), 2);
  EXPECT_EQ(op<TblCharCellFn>(TBL_CHAR_CELL)(t_, 1, 9, cell), HK_TBL_BAD_ROW);
  // The largest index would wrap to 0 in a check that adds one to it.
  EXPECT_EQ(op<TblCharCellFn>(TBL_CHAR_CELL)(t_, UINT64_MAX, 0, cell), HK_TBL_BAD_COLUMN);
  int64_t w = 0;
  EXPECT_EQ(op<TblCharWidthFn>(TBL_CHAR_WIDTH)(t_, 1, 0, 2, &w), 0);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(op<TblCharWidthFn>(TBL_CHAR_WIDTH)(t_, 1, 1, 3, &w), HK_TBL_BAD_ROW);
  int64_t longest = 0, total = 0;
  // The -1 takes in all rows to the end: three cells of two characters, without their trailing
  // blanks, make 6.
  EXPECT_EQ(op<TblCharLengthsFn>(TBL_CHAR_LENGTHS)(t_, 1, 0, -1, &longest, &total), 0);
  EXPECT_EQ(total, 6);

  char16_t name[4];
  int64_t units = 0;  // no room
  EXPECT_EQ(op<TblColumnTextFn>(TBL_COLUMN_NAME)(t_, 0, name, &units), HK_TBL_TOO_SMALL);
  // units is the room going in and the name's length coming out, so it is set anew before the
  // call.
  units = 4;
  EXPECT_EQ(op<TblColumnTextFn>(TBL_COLUMN_NAME)(t_, 0, name, &units), 0);
  EXPECT_EQ(units, 1);
  EXPECT_EQ(op<TblSetTextFn>(TBL_RENAME_COLUMN)(t_, 0, u"s", 1), HK_TBL_NAME_TAKEN);
  EXPECT_EQ(op<TblSetTextFn>(TBL_RENAME_COLUMN)(t_, 0, u"a", 1), 0);  // its own name, another case
  EXPECT_EQ(op<TblSetFormatFn>(TBL_SET_FORMAT)(t_, 0, u"F", 1, -1, 0), HK_TBL_BAD_ARGUMENT);
  EXPECT_EQ(op<TblSetFormatFn>(TBL_SET_FORMAT)(t_, 5, u"F", 1, 8, 2), HK_TBL_BAD_COLUMN);

  // Columns read back as matrices, row by row; listed columns must exist and share a type.
  CountingHeap heap;
  const uint64_t cols[2] = {0, 0};
  double* data = nullptr;
  int64_t rows = 0;
  EXPECT_EQ(op<TblNumColumnsFn>(TBL_NUM_COLUMNS)(t_, cols, 2, &heap, &data, &rows), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(rows, 3);
  // Column 0 is asked for twice, so the matrix is 1 1, 3 3, 5 5 and element 2 is 3; stored column
  // by column it would be 5.
  EXPECT_EQ(data[2], 3);
  heap.free(&heap, data);
  const uint64_t mixed[2] = {0, 1};
  EXPECT_EQ(op<TblNumColumnsFn>(TBL_NUM_COLUMNS)(t_, mixed, 2, &heap, &data, &rows), HK_TBL_WRONG_TYPE);
  const uint64_t beyond[1] = {7};
  EXPECT_EQ(op<TblNumColumnsFn>(TBL_NUM_COLUMNS)(t_, beyond, 1, &heap, &data, &rows), HK_TBL_BAD_COLUMN);
  EXPECT_EQ(op<TblNumColumnsFn>(TBL_NUM_COLUMNS)(t_, cols, -1, &heap, &data, &rows), HK_TBL_BAD_ARGUMENT);
  char* text = nullptr;
  int64_t len = 0;
  const uint64_t one[1] = {1};
  EXPECT_EQ(op<TblCharColumnsFn>(TBL_CHAR_COLUMNS)(t_, one, 1, &heap, &text, &len, &rows), 0);
  EXPECT_EQ(len, 3);  // the element length that went in
  EXPECT_EQ(std::string(text, 9), "ab cd ef ");
  heap.free(&heap, text);
  heap.refuseAbove = 0;
  EXPECT_EQ(op<TblCharColumnsFn>(TBL_CHAR_COLUMNS)(t_, one, 1, &heap, &text, &len, &rows), HK_TBL_NO_MEMORY);
  // Empty means that the refused call kept no block and that both earlier results were freed.
  EXPECT_TRUE(heap.live.empty());
}

TEST_F(TableObject, SortRequestsAreChecked) {
  const double a[4] = {2, 1, 2, 1};
  ASSERT_EQ(op<TblAddNumColumnFn>(TBL_ADD_NUM_COLUMN)(t_, u"A", 1, a, 4, 8), 0);
  auto sort = op<TblSortFn>(TBL_SORT);
  const uint64_t keys[2] = {0, 1};
  const uint8_t up[2] = {1, 1};
  const uint8_t odd[1] = {2};
  // Each refusal below has one field wrong and the others valid, so it can be put down to that
  // field. The size has to be 32.
  HkTableSortRequest r{32, 1, keys, up};
  EXPECT_EQ(sort(t_, nullptr), HK_TBL_BAD_SORT);
  r.size = 24;
  EXPECT_EQ(sort(t_, &r), HK_TBL_BAD_SORT);
  r.size = 32;
  r.keyCount = 0;
  EXPECT_EQ(sort(t_, &r), HK_TBL_BAD_SORT);
  r.keyCount = 2;  // the second key is column 1, which the table lacks
  EXPECT_EQ(sort(t_, &r), HK_TBL_BAD_COLUMN);
  r.keyCount = 1;
  r.keys = nullptr;
  EXPECT_EQ(sort(t_, &r), HK_TBL_BAD_SORT);
  r.keys = keys;
  r.ascending = odd;
  EXPECT_EQ(sort(t_, &r), HK_TBL_BAD_SORT);
  r.ascending = up;
  EXPECT_EQ(sort(t_, &r), 0);
  double v = 0;
  op<TblNumCellFn>(TBL_NUM_CELL)(t_, 0, 0, &v);
  EXPECT_EQ(v, 1);
  // The copy is the copy's own.
  HkTable* copy = nullptr;
  ASSERT_EQ(hkTblOp<TiCopyFn>(ti_, TI_COPY)(ti_, t_, &copy), 0);
  EXPECT_EQ(hkTablesLive(), 2);
  const double b[4] = {9, 9, 9, 9};
  EXPECT_EQ(hkTblOp<TblAddNumColumnFn>(copy, TBL_ADD_NUM_COLUMN)(copy, u"B", 1, b, 4, 8), 0);
  EXPECT_EQ(op<TblCountFn>(TBL_COLUMN_COUNT)(t_), 1);
  hkTblOp<TblRefFn>(copy, TBL_RELEASE)(copy);
  EXPECT_EQ(hkTblOp<TiCopyFn>(ti_, TI_COPY)(ti_, nullptr, &copy), HK_TBL_BAD_ARGUMENT);
  // The pointer still held the released copy before the call, so a failed copy has to clear it.
  EXPECT_EQ(copy, nullptr);
}

// ---- A whole step ------------------------------------------------------------------

TEST(TableStep, NoTableIsLeftWhenTheStepEnds) {
  const std::string path = ::testing::TempDir() + "tables_step.qor";
  {
    // The stream closes at the end of this block, so the text is written out before the step reads
    // the file.
    std::ofstream f(path);
    // The script puts tables in many places: unnamed results of ||, a variable w that is changed
    // after the assignment, a table built from another, a module argument, and a variable
    // overwritten by 0.
    f << "t = tablecreate({1 2, 3 4});\n"
         "u = t || tablecreate({\"Z\"}, {5, 6});\n"
         "call tablesort(u, 2, 2);\n"
         "w = u; call tableaddvar(w, {\"N\"}, {7, 8});\n"
         "call tableprint(w || tablecreate({\"Q\"}, {0, 0}));\n"
         "r = tablecreate(t, t);\n"
         "start keep(x); y = x; return; finish;\n"
         "call keep(u);\n"
         "t = 0;\n";
  }
  hkModuleHomeSet(QOR_MODULE_DIR);
  zhostblock = hkHostInit();
  // The session outlives the test, so its input list is put back after the run.
  std::vector<std::string> saved = hkSession().inputFiles;
  hkSession().inputFiles = {path};
  hkLogSink().captureStart();
  hkOutSink().captureStart();
  hkStepRun("vyxqkr");
  std::string out = hkOutSink().captureStop();
  std::string log = hkLogSink().captureStop();
  hkSession().inputFiles = saved;
  std::remove(path.c_str());
  // The printed heading proves that the script ran; without it the zero counts below would also
  // hold for a step that did nothing.
  EXPECT_NE(out.find("COL1"), std::string::npos) << out << log;
  EXPECT_EQ(hkTablesLeftAtClose(), 0) << log;
  EXPECT_EQ(hkTablesLive(), 0);
}

}  // namespace
