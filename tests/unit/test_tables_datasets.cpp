// Tables and data sets against a stand-in engine that allows what ours
// does not: varying-length variables, shortened numbers and variables of
// other types. The stand-in records the definitions and rows it is given.
#include <cstring>
#include <string>
#include <vector>

#include "core/rbridge/rbridge.h"
#include "core/tables/tables.h"
#include "host/hkdataset.h"
#include "host/hkinstance.h"
#include "host/hkobject.h"
#include "platform/kernel/components.h"
#include "platform/kernel/host.h"
#include "platform/supervisor/sinks.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

// One test's whole engine state, split in two. The test fills the reading half before it calls the
// library, and the replacement functions below hand it out. The writing half is filled by those
// functions and checked afterwards. The fixture holds one instance, so each test starts from the
// defaults here.
struct StandIn {
  // Reading: the variables and the observation records.
  std::vector<HkDsVarInfo> vars;
  // Each record is raw bytes laid out by the offsets in vars; a varying-length text is present
  // only as a pointer and a length.
  std::vector<std::vector<char>> records;
  size_t next = 0;
  // Copy of the record last read. attr gives out its address, so that pointer serves only until
  // the next readNext.
  std::vector<char> current;
  // Writing: the definitions and the rows fetched.
  std::vector<HkDsVarInfo> defined;
  // Runs parallel to defined, as does lengthOffsets: call153 appends one entry to each.
  std::vector<int64_t> offsets;
  std::vector<int64_t> lengthOffsets;
  std::vector<std::vector<char>> rows;
  // End of the variable defined last, not a maximum, so it covers the row only if definitions
  // arrive in ascending offset order.
  int64_t rowLength = 0;
  int64_t varying = 1;
  int closes = 0;
  int discards = 0;
  int widened = 0;
  // The marker is -2 because -1 is itself an answer under test, the unknown count.
  int64_t live = -2;  // the observation count answered; -2: the records'
};
// The replaced functions have fixed signatures with no room for a test object, so they reach their
// state through this pointer. It is valid only between SetUp and TearDown.
StandIn* gEngine = nullptr;

HkDsMethods gMethods;
HkDsHandle gHandle{&gMethods};

// Nothing rewinds next, so once the records are used up a further read in the same test gets
// HKRC_DS_EOF at once.
int32_t readNext(DsObsCursor*) {
  if (gEngine->next >= gEngine->records.size()) return HKRC_DS_EOF;
  gEngine->current = gEngine->records[gEngine->next++];
  return 0;
}
int32_t append(DsObsCursor*) { return 0; }
int32_t spec(int32_t, const char*, HkDsName*, int32_t) { return 0; }
int32_t open(HkDsHandle** h, HkDsName*) {
  *h = &gHandle;
  return 0;
}
// Every open shares gHandle, so there is nothing to free. Summing the discard arguments lets a
// test see whether any close asked to drop the data set.
int32_t close(HkDsHandle*, int32_t discard) {
  ++gEngine->closes;
  gEngine->discards += discard;
  return 0;
}
// The record attribute is answered with an address and the others with a 64-bit integer; a code
// not named here reads as 0.
int32_t attr(HkDsHandle*, int32_t code, void* cell) {
  int64_t v = 0;
  if (code == HK_DSA_RECORD) {
    void* p = gEngine->current.data();
    std::memcpy(cell, &p, sizeof p);
    return 0;
  }
  if (code == HK_DSA_VARYING) v = gEngine->varying;
  if (code == HK_DSA_LIVE) v = gEngine->live != -2 ? gEngine->live : static_cast<int64_t>(gEngine->records.size());
  // Success without a write leaves the cell as the caller had it.
  if (code == HK_DSA_PRESET33) return 0;
  std::memcpy(cell, &v, 8);
  return 0;
}
int32_t varCount(HkDsHandle*, int32_t* n) {
  *n = static_cast<int32_t>(gEngine->vars.size());
  return 0;
}
// Variables are numbered from 1, so k = 1 reads vars[0].
int32_t varInfo(HkDsHandle*, int32_t k, HkDsVarInfo* info) {
  *info = gEngine->vars[static_cast<size_t>(k - 1)];
  return 0;
}
int32_t varFormat(DsObsCursor*, int32_t code, int32_t) { return code; }
int32_t call71(HkDsHandle*, int32_t, int32_t, void** t) {
  *t = gEngine;
  return 0;
}
int32_t create(HkDsVarInfo* d) {
  std::memset(d, 0, sizeof *d);
  return 0;
}
int32_t call153(void*, const HkDsVarInfo* d, int64_t offset, void*, int32_t length, int32_t, int32_t,
                int64_t lengthOffset, int32_t, int32_t) {
  gEngine->defined.push_back(*d);
  gEngine->offsets.push_back(offset);
  gEngine->lengthOffsets.push_back(lengthOffset);
  gEngine->rowLength = offset + length;
  return 0;
}
int32_t transferFn(void*) { return 0; }
// Copies the row, but pointers inside it are copied as pointers only. A test that follows one must
// do so while the table that owns the text is still alive.
int32_t fetch(void*, const void* row) {
  const auto* p = static_cast<const char*>(row);
  gEngine->rows.emplace_back(p, p + gEngine->rowLength);
  return 0;
}
// A shortened number keeps the high-order bytes of a double, which come last in little-endian
// order. With length 3 the field lands in b[5] to b[7] and b[0] to b[4] stay zero. The length must
// lie between 0 and 8.
int32_t widen(const void* field, int32_t length, double* out) {
  ++gEngine->widened;
  unsigned char b[8] = {};
  std::memcpy(b + 8 - length, field, static_cast<size_t>(length));
  std::memcpy(out, b, 8);
  return 0;
}

struct Slot {
  int c;
  int s;
  HkFn fn;
};

class TablesDataSets : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    cs_->stmtHostWord = 32;
    uint64_t request[11] = {};
    cs_->owner = hkInstOwnerGet(zhostinstance, request);
    gEngine = &engine_;
    gMethods = {&readNext, &append};
    put<HkDsSpecFn>(HK_DATASET, HK_SLOT_DS_SPEC, &spec);
    put<HkDsOpenFn>(HK_DATASET, HK_SLOT_DS_OPEN, &open);
    put<HkDsHandleIntFn>(HK_DATASET, HK_SLOT_DS_CLOSE, &close);
    put<HkDsAttrFn>(HK_DATASET, HK_SLOT_DS_ATTR, &attr);
    put<HkDsVarCountFn>(HK_DATASET, HK_SLOT_DS_VAR_COUNT, &varCount);
    put<HkVarInfoFn>(HK_DATASET, HK_SLOT_DS_VAR_INFO, &varInfo);
    put<HkVarFormatFn>(HK_DATASET, HK_SLOT_VAR_FORMAT, &varFormat);
    put<HkDsCall71Fn>(HK_DATASET, HK_SLOT_DS_CALL71, &call71);
    put<HkDsCreateFn>(HK_DATASET, HK_SLOT_DS_CREATE, &create);
    put<HkDsCall153Fn>(HK_DATASET, HK_SLOT_DS_CALL153, &call153);
    put<HkDsTransferFn>(HK_DATASET, HK_SLOT_DS_CREATE_END, &transferFn);
    put<HkDsTransferFn>(HK_DATASET, HK_SLOT_DS_OBS_WRITE, &transferFn);
    put<HkDsObsFetchFn>(HK_DATASET, HK_SLOT_DS_OBS_FETCH, &fetch);
    put<HkKernelCall318Fn>(HK_KERNEL, HK_SLOT_KERNEL_CALL318, &widen);
  }
  void TearDown() override {
    // Undone in reverse order, so a slot replaced twice ends with the function it held first.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) hkSlotSetRaw(it->c, it->s, it->fn);
    if (cs_->tableObjs[0] != nullptr) hkObjRelease(static_cast<HkExtension*>(cs_->tableObjs[0]));
    cs_->tableObjs[0] = cs_->tableObjs[1] = nullptr;
    if (cs_->owner != nullptr) zattrcall(cs_->owner, nullptr, HK_M_RELEASE, 0, 0);
    gEngine = nullptr;
    CoreUnit::TearDown();
  }
  // The current function must be saved before the slot is overwritten. Tests may call this for
  // further slots, and TearDown restores those too.
  template <typename Fn>
  void put(int c, int s, Fn* fn) {
    saved_.push_back({c, s, hkHostBlock()->components[c][s]});
    hkSlotSet<Fn>(c, s, fn);
  }
  // Builds a variable whose name is padded with blanks to 32 bytes, so the name may have at most
  // 32 characters. lengthOffset stays 0; a varying-length variable needs it set by the test.
  static HkDsVarInfo var(const char* name, uint8_t type, int32_t length, int32_t offset) {
    HkDsVarInfo v{};
    v.nameLength = static_cast<int16_t>(std::strlen(name));
    std::memset(v.name, ' ', 32);
    std::memcpy(v.name, name, std::strlen(name));
    v.type = type;
    v.length = length;
    v.maxLength = length;
    v.offset = offset;
    return v;
  }
  // A negative result becomes text such as "<-5>", so a failed read shows its code in the
  // comparison instead of being used as a length.
  static std::string cellText(HkTable* t, uint64_t c, int64_t r) {
    const char* p = nullptr;
    int64_t n = hkTblOp<TblCharCellRefFn>(t, TBL_CHAR_CELL_REF)(t, c, r, &p);
    return n < 0 ? "<" + std::to_string(n) + ">" : std::string(p, static_cast<size_t>(n));
  }
  StandIn engine_;
  std::vector<Slot> saved_;
};

// A record of a shortened number (3 bytes), a varying-length text (pointer
// and length), a variable of another type and a fixed text.
TEST_F(TablesDataSets, EveryKindOfVariableBecomesAColumnWithoutGaps) {
  // The parts of the 32-byte record: the number at 0 to 2, the text pointer at 8, its length at
  // 16, the other variable at 24 to 27 and the fixed text at 28 to 31.
  engine_.vars = {var("short", HK_DS_NUMERIC, 3, 0), var("long", 6, 1000, 8), var("other", 9, 4, 24),
                  var("fixed", HK_DS_CHARACTER, 4, 28)};
  engine_.vars[1].lengthOffset = 16;
  // Records store only the address of a text, so the texts must outlive the loop that builds them.
  static const char kTexts[2][8] = {"varying", "v"};
  for (int r = 0; r < 2; ++r) {
    std::vector<char> rec(32, 0);
    double x = r == 0 ? 1.5 : -2.0;  // exact in 3 bytes
    // Skipping 5 bytes takes the top three of the little-endian double, the reverse of what widen
    // does. Both values have only zeros in the bytes left out.
    std::memcpy(rec.data(), reinterpret_cast<const char*>(&x) + 5, 3);
    const char* p = r == 0 ? kTexts[0] : nullptr;  // a null pointer is an empty text
    // The null pointer comes with a negative length, so the empty text must not depend on a length
    // of 0.
    int32_t n = r == 0 ? 7 : -5;
    std::memcpy(rec.data() + 8, &p, sizeof p);
    std::memcpy(rec.data() + 16, &n, 4);
    std::memcpy(rec.data() + 28, r == 0 ? "ab  " : "    ", 4);
    engine_.records.push_back(rec);
  }
  HkTable* t = nullptr;
  ASSERT_EQ(qortblfromds("WORK", 4, "x", 1, nullptr, 0, &t), 0);
  ASSERT_NE(t, nullptr);
  // Four variables give three columns: "other" gets none, and "fixed" moves up to index 2 rather
  // than leaving a gap.
  EXPECT_EQ(hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t), 3);
  EXPECT_EQ(hkTblOp<TblCountFn>(t, TBL_ROW_COUNT)(t), 2);
  double x = 0;
  ASSERT_EQ(hkTblOp<TblNumCellFn>(t, TBL_NUM_CELL)(t, 0, 1, &x), 0);
  EXPECT_EQ(x, -2.0);
  // One call for each of the two rows: only the 3-byte variable needs widening.
  EXPECT_EQ(engine_.widened, 2);
  EXPECT_EQ(cellText(t, 1, 0), "varying");
  EXPECT_EQ(cellText(t, 1, 1), "");
  EXPECT_EQ(cellText(t, 2, 0), "ab");
  char16_t name[32];
  // Goes in as the room in name and comes back as the number of units written.
  int64_t units = 32;
  ASSERT_EQ(hkTblOp<TblColumnTextFn>(t, TBL_COLUMN_NAME)(t, 2, name, &units), 0);
  EXPECT_EQ(std::u16string(name, static_cast<size_t>(units)), u"fixed");
  hkTblOp<TblRefFn>(t, TBL_RELEASE)(t);
  EXPECT_EQ(engine_.closes, 1);
  EXPECT_TRUE(heap_.live.empty());
}

// Texts longer than the longest fixed variable, or far shorter on the
// whole than their longest, become varying-length variables: a pointer
// into the table and a length.
TEST_F(TablesDataSets, LongAndUnevenTextsBecomeVaryingVariables) {
  std::string big(40000, 'x');
  std::string uneven[20];
  // One text of 200 and nineteen of 1 make 219 characters, against 20 * 200 = 4000 in a fixed
  // column.
  uneven[0] = std::string(200, 'y');
  for (int i = 1; i < 20; ++i) uneven[i] = "s";
  HkTable* t = nullptr;
  ASSERT_EQ(qortblnew(&t), 0);
  auto* addChar = hkTblOp<TblAddCharColumnFn>(t, TBL_ADD_CHAR_COLUMN);
  auto* appendChar = hkTblOp<TblAppendCharFn>(t, TBL_APPEND_CHAR);
  ASSERT_EQ(addChar(t, u"big", 3, 0, nullptr, 0, 0, 0), 0);
  ASSERT_EQ(addChar(t, u"uneven", 6, 0, nullptr, 0, 0, 0), 0);
  ASSERT_EQ(addChar(t, u"even", 4, 0, nullptr, 0, 0, 0), 0);
  for (int i = 0; i < 20; ++i) {
    // Only the first row is long, which is enough to decide the type for the whole column.
    ASSERT_EQ(appendChar(t, 0, 0, big.data(), i == 0 ? 40000 : 3), 0);
    ASSERT_EQ(appendChar(t, 1, 0, uneven[i].data(), static_cast<int64_t>(uneven[i].size())), 0);
    ASSERT_EQ(appendChar(t, 2, 0, "abcd", 4), 0);
  }
  ASSERT_EQ(qortbltodataset(t, "WORK", 4, "v", 1, nullptr, 0), 0);
  ASSERT_EQ(engine_.defined.size(), 3u);
  EXPECT_EQ(engine_.defined[0].type, 6);
  EXPECT_EQ(engine_.defined[0].maxLength, 40000);
  EXPECT_EQ(engine_.defined[0].length, 40000 * 4);  // bytes of UTF-8 characters
  // The length follows directly after the 8-byte pointer.
  EXPECT_EQ(engine_.lengthOffsets[0], engine_.offsets[0] + 8);
  EXPECT_EQ(engine_.defined[1].type, 6);
  EXPECT_EQ(engine_.defined[1].maxLength, 200);
  // The variable starts with a pointer, so it has to be aligned to 8.
  EXPECT_EQ(engine_.offsets[1] % 8, 0);
  EXPECT_EQ(engine_.defined[2].type, HK_DS_CHARACTER);
  EXPECT_EQ(engine_.defined[2].length, 4);
  ASSERT_EQ(engine_.rows.size(), 20u);
  const std::vector<char>& row = engine_.rows[0];
  const char* p = nullptr;
  int32_t n = 0;
  std::memcpy(&p, row.data() + engine_.offsets[0], sizeof p);
  std::memcpy(&n, row.data() + engine_.lengthOffsets[0], 4);
  EXPECT_EQ(n, 40000);
  EXPECT_EQ(std::string(p, 5), "xxxxx");
  EXPECT_EQ(std::string(row.data() + engine_.offsets[2], 4), "abcd");
  EXPECT_EQ(engine_.discards, 0);
  // Without varying-length variables the long column stays fixed; its
  // length is for the engine to refuse.
  engine_.defined.clear();
  // The recorded definitions are emptied so that index 0 refers to the second export.
  engine_.offsets.clear();
  engine_.lengthOffsets.clear();
  engine_.varying = 0;
  ASSERT_EQ(qortbltodataset(t, "WORK", 4, "v", 1, nullptr, 0), 0);
  EXPECT_EQ(engine_.defined[0].type, HK_DS_CHARACTER);
  // As a fixed variable the length is the plain 40000, without the factor of 4 used for the
  // varying one.
  EXPECT_EQ(engine_.defined[0].length, 40000);
  hkTblOp<TblRefFn>(t, TBL_RELEASE)(t);
  EXPECT_TRUE(heap_.live.empty());
}

TEST_F(TablesDataSets, ArgumentsAreCheckedBeforeAnythingOpens) {
  HkTable* t = nullptr;
  // Each case breaks one argument: a null pointer, a zero length, a library name of 9 characters,
  // a member name of 33, or null options with a length of 3.
  const struct {
    const char* lib;
    int64_t libLen;
    const char* mem;
    int64_t memLen;
    const char* opts;
    int64_t optLen;
  } cases[] = {
      {nullptr, 4, "x", 1, nullptr, 0},      {"WORK", 0, "x", 1, nullptr, 0},
      {"ABCDEFGHI", 9, "x", 1, nullptr, 0},  {"WORK", 4, nullptr, 1, nullptr, 0},
      {"WORK", 4, "x", 0, nullptr, 0},       {"WORK", 4, "m23456789012345678901234567890123", 33, nullptr, 0},
      {"WORK", 4, "x", 1, nullptr, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qortblfromds(c.lib, c.libLen, c.mem, c.memLen, c.opts, c.optLen, &t), HK_TBL_WRONG_KIND);
  }
  EXPECT_EQ(qortbltodataset(nullptr, "WORK", 4, "x", 1, nullptr, 0), HK_TBL_WRONG_KIND);
  // Opens are not counted, so the absence of a close stands for nothing having been opened.
  EXPECT_EQ(engine_.closes, 0);
}

// The exchange file's header and R's vectors count in 31 bits: a larger
// data set is refused, not cut to its low 32 bits; an unknown count has a
// message of its own.
TEST_F(TablesDataSets, ExportRefusesCountsThatDoNotFitTheFile) {
  put<HkHandleAttachFn>(HK_DATASET, HK_SLOT_HANDLE_ATTACH,
                        +[](HkDsHandle*, int32_t, const int32_t*, int32_t) { return 0; });
  static char text[] = "work.big";
  ValueDesc* name = qorvalnew("N", 1);
  name->type = VT_CHARACTER;
  name->elemLen = 8;
  name->rows = name->cols = 1;
  name->data = text;
  RSession rs{};
  DsExportRead rd{};
  // The low 32 bits of 4294967296 are all zero, so a cut count would pass for an empty data set.
  // 2147483648 is one more than a signed 32-bit integer holds.
  const struct {
    int64_t live;
    int32_t result;
    const char* message;
  } cases[] = {
      {int64_t{1} << 32, 1000, "4294967296 observations"},
      {2147483648, 1000, "2147483648 observations"},
      {-1, RC_MSGISSUED, "is not known"},
  };
  for (const auto& c : cases) {
    engine_.live = c.live;
    // Reset for each case, so the check below shows that every refusal still closes the data set
    // exactly once.
    engine_.closes = 0;
    hkLogSink().captureStart();
    EXPECT_EQ(qorrdsexportread(name, &heap_, &rs, &rd), c.result) << c.live;
    std::string log = hkLogSink().captureStop();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(engine_.closes, 1);
  }
  // The name's data is a static array, so it is detached before the descriptor is freed.
  name->data = nullptr;
  qorvalfree(name);
}

}  // namespace
