// The exchange files with R: the block writer's bytes, the reader against
// malformed files, the value conventions, the escaping of R string
// literals, the R name rule and the code-page table.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/rbridge/rbridge.h"
#include "host/hkinstance.h"
#include "host_fixture.h"
#include "platform/kernel/entry_tables.h"
#include "support/numeric/zmissing.h"

namespace {

// A file object that keeps what is written to it.
std::string written;
int writes = 0;
int32_t failAfter = -1;

int32_t captureWrite(HkIoeFile*, const void* bytes, int64_t length) {
  if (failAfter >= 0 && writes >= failAfter) return static_cast<int32_t>(0x80BFE805u);
  ++writes;
  written.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
  return 0;
}

// Writes at an offset go into `written` at that offset.
int32_t captureWriteAt(HkIoeFile*, const void* bytes, int64_t length, int64_t offset) {
  if (failAfter >= 0 && writes >= failAfter) return static_cast<int32_t>(0x80BFE805u);
  ++writes;
  if (written.size() < static_cast<size_t>(offset + length)) written.resize(static_cast<size_t>(offset + length), '?');
  written.replace(static_cast<size_t>(offset), static_cast<size_t>(length), static_cast<const char*>(bytes),
                  static_cast<size_t>(length));
  return 0;
}

constexpr char kCaptureName[] = "capture file";
HkIoeFile* captureFile() {
  static auto t = [] {
    auto a = hkEntryTable<kCaptureName, 8>();
    hkEntrySet<IoeFileWriteFn>(a.data(), IOE_FILE_WRITE, &captureWrite);
    hkEntrySet<IoeFileWriteAtFn>(a.data(), IOE_FILE_WRITE_AT, &captureWriteAt);
    return a;
  }();
  static HkIoeFile f;
  f.entries = t.data();
  return &f;
}

std::string bytesOf(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) s.append(reinterpret_cast<const char*>(&w), 4);
  return s;
}

std::string doubleBytes(uint64_t bits) { return std::string(reinterpret_cast<const char*>(&bits), 8); }

std::string blockHead(uint32_t kind) {
  uint32_t t = kind == 3 ? 1 : 0;
  return bytesOf({kind, t, 1, t, 0, 0, 0, 0});
}

int32_t parse(HkHeap* heap, const std::string& bytes, KrbxFile* out) {
  // An exact copy: a read past its end is caught by the sanitizer.
  auto* copy = static_cast<char*>(hkHeapAlloc(heap, bytes.size() + 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  const char* why = "";
  return zkrbxparse(heap, copy, static_cast<int64_t>(bytes.size()), out, &why);
}

class Krbx : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    ASSERT_EQ(hkInstHeapNew(zhostinstance, &heap_, nullptr, "KRBX test"), 0);
    HkEntryObject* loc = hkLocale(zhostinstance);
    encoder_ = hkLocaleEncoder(loc, zhostblock->session->sessEncodingId);
    ASSERT_NE(encoder_, nullptr);
    written.clear();
    writes = 0;
    failAfter = -1;
  }
  void TearDown() override {
    hkObjRelease(encoder_);
    hkHeapRelease(heap_);
    HostStep::TearDown();
  }
  KrbxVarRec rec(const char* name, const void* data, int64_t elem, int64_t count, uint32_t kind) {
    KrbxVarRec v{};
    v.name = name;
    v.nameLength = static_cast<int64_t>(std::strlen(name));
    v.data = static_cast<const char*>(data);
    v.elementLength = elem;
    v.isNumeric = kind == 3 ? 0 : 1;
    v.count = count;
    v.stride = elem;
    v.kind = kind;
    v.fileHeap = heap_;
    v.buffer = carried_;
    v.bufferSize = carriedSize_;
    v.sessionEncodingId = zhostblock->session->sessEncodingId;
    v.rEncodingId = zhostblock->session->sessEncodingId;
    v.sessionDecoder = zhostblock->session->sessDecoder;
    v.rEncoder = encoder_;
    v.file = captureFile();
    return v;
  }
  int32_t write(KrbxVarRec v) {
    int32_t rc = qorkrbxwritevar(&v);
    carried_ = v.buffer;
    carriedSize_ = v.bufferSize;
    return rc;
  }
  HkHeap* heap_ = nullptr;
  HkEntryObject* encoder_ = nullptr;
  char* carried_ = nullptr;
  int64_t carriedSize_ = 0;
};

TEST_F(Krbx, NumericBlockBytes) {
  const double vals[] = {1.0,       zmissval(), zmissingfor('I'), zmissingfor('M'),
                         zmissingfor('A'), -0.0,  1.0 / 3.0};
  ASSERT_EQ(write(rec("A1", vals, 8, 7, KRBX_KIND_DOUBLE)), 0);
  std::string want = blockHead(0) + std::string("A1\0", 3) + doubleBytes(std::bit_cast<uint64_t>(1.0)) +
                     doubleBytes(KRBX_R_NA) + doubleBytes(0x7FF0000000000000ull) +
                     doubleBytes(0xFFF0000000000000ull) + doubleBytes(KRBX_R_NA) +
                     doubleBytes(0x8000000000000000ull) + doubleBytes(std::bit_cast<uint64_t>(1.0 / 3.0));
  EXPECT_EQ(written, want);
  EXPECT_EQ(writes, 1);  // a block that fits goes out in one write
}

TEST_F(Krbx, DateAndDatetimeShifts) {
  const double vals[] = {0.0, zmissval()};
  ASSERT_EQ(write(rec("d", vals, 8, 2, KRBX_KIND_DATE)), 0);
  ASSERT_EQ(write(rec("t", vals, 8, 1, KRBX_KIND_DATETIME)), 0);
  std::string want = blockHead(4) + std::string("d\0", 2) + doubleBytes(std::bit_cast<uint64_t>(-3653.0)) +
                     doubleBytes(KRBX_R_NA) + blockHead(5) + std::string("t\0", 2) +
                     doubleBytes(std::bit_cast<uint64_t>(-315619200.0));
  EXPECT_EQ(written, want);
  EXPECT_EQ(zkrbxfromfile(std::bit_cast<uint64_t>(-3653.0), 4), 0.0);
  EXPECT_EQ(zkrbxfromint(-3653, 6), 0.0);
  EXPECT_EQ(zkrbxfromint(-315619200, 7), 0.0);
}

// A blank text is the missing text, a lone 0x1F; a text that begins with
// 0x1F has it doubled, so that it is not taken for the missing one.
TEST_F(Krbx, CharacterBlockBytes) {
  const char vals[] = "ab  " "    " "x   " "\x1f   " "\x1fq\x1f ";
  ASSERT_EQ(write(rec("A2", vals, 4, 5, KRBX_KIND_CHAR)), 0);
  std::string want = blockHead(3) + std::string("A2\0", 3) +
                     std::string("ab\0\x1f\0x\0\x1f\x1f\0\x1f\x1fq\x1f\0", 15);
  EXPECT_EQ(written, want);
  KrbxFile f{};
  ASSERT_EQ(parse(heap_, bytesOf({1, 1, 5, 0, 0, 0, 0, 0}) + written, &f), 0);
  EXPECT_EQ(f.blocks[0].elementLength, 3u);  // the escape byte is not counted
  const char* t = f.blocks[0].values;
  std::vector<std::string> back;
  for (int i = 0; i < 5; ++i) {
    const auto n = static_cast<int64_t>(std::strlen(t));
    back.push_back(zkrbxtextmissing(t, n) ? "<missing>" : std::string(t + zkrbxtextskip(t, n)));
    t += n + 1;
  }
  EXPECT_EQ(back, (std::vector<std::string>{"ab", "<missing>", "x", "\x1f", "\x1fq\x1f"}));
}

// A buffer sized for a one-row numeric block is too small for a character
// one: the writer takes a new one rather than writing past the old.
TEST_F(Krbx, BufferHandedOnIsNeverTooSmall) {
  const double one = 2.0;
  ASSERT_EQ(write(rec("A1", &one, 8, 1, KRBX_KIND_DOUBLE)), 0);
  std::string text(200, 'z');
  ASSERT_EQ(write(rec("A2", text.data(), 200, 1, KRBX_KIND_CHAR)), 0);
  std::vector<char> many(3000 * 50, 'q');
  ASSERT_EQ(write(rec("A3", many.data(), 50, 3000, KRBX_KIND_CHAR)), 0);
  EXPECT_EQ(written.size(), 32 + 3 + 8 + 32 + 3 + 201 + 32 + 3 + 3000 * 51u);
}

TEST_F(Krbx, FailuresOfTheWriter) {
  std::string text(10000, 'y');
  EXPECT_EQ(write(rec("A1", text.data(), 10000, 1, KRBX_KIND_CHAR)), static_cast<int32_t>(KRBX_STATUS_TOO_LONG));
  EXPECT_NE(log().find("178-770"), std::string::npos);
  // R's strings cannot hold a NUL: such a text is refused, not cut.
  const char nul[] = "ok  x\0y ";
  EXPECT_EQ(write(rec("A1", nul, 4, 2, KRBX_KIND_CHAR)), static_cast<int32_t>(KRBX_STATUS_NUL));
  EXPECT_NE(log().find("179-708"), std::string::npos);
  failAfter = 0;
  const double one = 1.0;
  EXPECT_NE(write(rec("A1", &one, 8, 1, KRBX_KIND_DOUBLE)), 0);
  EXPECT_NE(log().find("178-769"), std::string::npos);
}

// Numeric blocks written band by band of rows are, byte for byte, the
// blocks written one by one: every missing kind, -0, subnormals and NaN
// payloads, the date shifts, names of no to many bytes, counts on both
// sides of a band, blocks in more than one group of bands, rows of other
// variables between the values.
TEST_F(Krbx, BandedBlocksAreTheBlocksOneByOne) {
  std::mt19937_64 gen(96);
  const std::vector<double> special = {zmissval(),       zmissingfor('I'),  zmissingfor('M'), zmissingfor('_'),
                                       zmissingfor('Z'), -0.0,              5e-324,           -2.2250738585072014e-308,
                                       std::bit_cast<double>(0x7FF8000000000123ull), 1e308, 0.0};
  const char* names[] = {"", "x", "A17", "a_name_of_thirty_two_characters_"};
  struct Shape {
    int64_t count;
    int32_t vars;
  };
  for (Shape shape : {Shape{0, 3}, Shape{1, 2}, Shape{32767, 3}, Shape{32768, 2}, Shape{32769, 4}, Shape{81920, 10},
                      Shape{40000, 40}}) {
    // A row: the variables' doubles with 8 more bytes between.
    const int32_t width = shape.vars + 1;
    std::vector<double> rows(static_cast<size_t>(std::max<int64_t>(shape.count, 1) * width));
    for (double& x : rows) {
      uint64_t r = gen();
      x = r % 5 == 0 ? special[static_cast<size_t>(r / 5 % special.size())] : static_cast<double>(r >> 11) * 1e-3;
    }
    std::vector<KrbxVarRec> vars;
    for (int32_t j = 0; j < shape.vars; ++j) {
      const uint32_t kind = j % 3 == 1 ? KRBX_KIND_DATE : j % 3 == 2 ? KRBX_KIND_DATETIME : KRBX_KIND_DOUBLE;
      KrbxVarRec v = rec(names[j % 4], rows.data(), 8, shape.count, kind);
      v.offset = (j < shape.vars / 2 ? j : j + 1) * 8;
      v.stride = width * 8;
      vars.push_back(v);
    }
    written.assign(32, 'h');
    for (KrbxVarRec v : vars) {
      v.buffer = carried_;
      v.bufferSize = carriedSize_;
      ASSERT_EQ(write(v), 0);
    }
    const std::string oneByOne = written;
    written.assign(32, 'h');
    writes = 0;
    ASSERT_EQ(qorkrbxwritenumbers(vars.data(), shape.vars, 32), 0);
    EXPECT_TRUE(written == oneByOne) << shape.count << " x " << shape.vars;
    EXPECT_LE(writes, shape.vars * (shape.count / 32768 + 1));
  }
  // A failed write: its message, its status, nothing further written.
  const double one[] = {1.0, 2.0};
  std::vector<KrbxVarRec> two = {rec("a", one, 8, 1, KRBX_KIND_DOUBLE), rec("b", one + 1, 8, 1, KRBX_KIND_DOUBLE)};
  written.clear();
  writes = 0;
  failAfter = 1;
  EXPECT_EQ(qorkrbxwritenumbers(two.data(), 2, 0), static_cast<int32_t>(0x80BFE805u));
  EXPECT_EQ(writes, 1);
  EXPECT_NE(log().find("178-769"), std::string::npos);
}

// A numeric matrix is one block: its columns' values one after another,
// from rows of a row-major matrix, in bands or whole groups of columns.
TEST_F(Krbx, MatrixBlockValuesColumnAfterColumn) {
  std::mt19937_64 gen(7);
  struct Shape {
    int64_t rows;
    int32_t cols;
  };
  for (Shape shape : {Shape{1, 1}, Shape{3, 2000}, Shape{32768, 3}, Shape{40000, 5}, Shape{200, 1500}}) {
    std::vector<double> m(static_cast<size_t>(shape.rows * shape.cols));
    for (double& x : m) x = gen() % 7 == 0 ? zmissingfor('I') : static_cast<double>(gen() >> 11) * 1e-3;
    std::vector<KrbxVarRec> vars;
    for (int32_t j = 0; j < shape.cols; ++j) {
      KrbxVarRec v = rec("", m.data(), 8, shape.rows, KRBX_KIND_DOUBLE);
      v.offset = j * 8;
      v.stride = shape.cols * 8;
      vars.push_back(v);
    }
    written.clear();
    writes = 0;
    ASSERT_EQ(qorkrbxwritematrix(vars.data(), shape.cols, 0), 0);
    std::string want;
    for (int32_t j = 0; j < shape.cols; ++j) {
      for (int64_t i = 0; i < shape.rows; ++i) {
        want += doubleBytes(zkrbxtofile(m[static_cast<size_t>(i * shape.cols + j)], KRBX_KIND_DOUBLE));
      }
    }
    EXPECT_TRUE(written == want) << shape.rows << " x " << shape.cols;
    // Columns that fit a band whole go out a group at a time.
    if (shape.rows <= 32768) {
      EXPECT_LE(writes, shape.cols * shape.rows * 8 / (4 << 20) + 1);
    }
  }
}

// ---- The reader ----------------------------------------------------------------

std::string validFile() {
  std::string f = bytesOf({1, 3, 2, 0, 0, 0, 0, 0});
  f += blockHead(0) + std::string("a\0", 2) + doubleBytes(std::bit_cast<uint64_t>(1.5)) + doubleBytes(KRBX_R_NA);
  f += blockHead(1) + std::string("i\0", 2) + bytesOf({7, 0x80000000u});
  f += blockHead(3) + std::string("s\0", 2) + std::string("hello\0\x1f\0", 8);
  return f;
}

TEST_F(Krbx, ReaderTakesEveryBlock) {
  KrbxFile f{};
  ASSERT_EQ(parse(heap_, validFile(), &f), 0);
  ASSERT_EQ(f.blockCount, 3);
  EXPECT_EQ(f.valueCount, 2);
  EXPECT_EQ(f.blocks[0].kind, 0u);
  EXPECT_EQ(std::string(f.blocks[1].name, f.blocks[1].nameLength), "i");
  EXPECT_EQ(f.blocks[2].elementLength, 5u);
  int32_t iv;
  std::memcpy(&iv, f.blocks[1].values + 4, 4);
  EXPECT_EQ(std::bit_cast<uint64_t>(zkrbxfromint(iv, 1)), ZMISS_BITS);
  uint64_t bits;
  std::memcpy(&bits, f.blocks[0].values + 8, 8);
  EXPECT_EQ(std::bit_cast<uint64_t>(zkrbxfromfile(bits, 0)), ZMISS_BITS);
}

// A block of k columns gives k variables with their names and values.
TEST_F(Krbx, ReaderTakesMatrixBlocks) {
  std::string f = bytesOf({1, 2, 2, 0, 0, 0, 0, 0});
  f += bytesOf({0, 0, 3, 0, 0, 0, 0, 0}) + std::string("a\0bc\0\0", 6);
  for (double x : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) f += doubleBytes(std::bit_cast<uint64_t>(x));
  f += blockHead(1) + std::string("i\0", 2) + bytesOf({7, 8});
  KrbxFile r{};
  ASSERT_EQ(parse(heap_, f, &r), 0);
  ASSERT_EQ(r.blockCount, 4);
  const char* names[] = {"a", "bc", "", "i"};
  for (int32_t b = 0; b < 4; ++b) {
    EXPECT_EQ(std::string(r.blocks[b].name, r.blocks[b].nameLength), names[b]);
  }
  double x;
  std::memcpy(&x, r.blocks[1].values + 8, 8);
  EXPECT_EQ(x, 4.0);
  std::memcpy(&x, r.blocks[2].values, 8);
  EXPECT_EQ(x, 5.0);
  int32_t iv;
  std::memcpy(&iv, r.blocks[3].values, 4);
  EXPECT_EQ(iv, 7);
  // A matrix block that is cut, of texts, or of more columns than the file
  // holds names for.
  const std::string cut = f.substr(0, 32 + 32 + 6 + 40);
  const std::string texts = bytesOf({1, 1, 1, 0, 0, 0, 0, 0}) + bytesOf({3, 1, 2, 1, 0, 0, 0, 0}) +
                            std::string("a\0b\0x\0y\0", 8);
  const std::string many = bytesOf({1, 1, 1, 0, 0, 0, 0, 0}) + bytesOf({0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0}) +
                           std::string("a\0", 2) + doubleBytes(0);
  for (const std::string& bad : {cut, texts, many}) {
    KrbxFile g{};
    EXPECT_EQ(parse(heap_, bad, &g), 1000);
  }
}

TEST_F(Krbx, ReaderRefusesMalformedFiles) {
  const std::string good = validFile();
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"short header", good.substr(0, 20)},
      {"negative block count", bytesOf({1, 0xFFFFFFFFu, 2, 0, 0, 0, 0, 0})},
      {"negative value count", bytesOf({1, 1, 0x80000000u, 0, 0, 0, 0, 0}) + good.substr(32)},
      {"huge block count", bytesOf({1, 0x7FFFFFFFu, 2, 0, 0, 0, 0, 0}) + good.substr(32)},
      {"huge value count", bytesOf({1, 3, 0x7FFFFFFFu, 0, 0, 0, 0, 0}) + good.substr(32)},
      {"missing NUL", bytesOf({1, 1, 0, 0, 0, 0, 0, 0}) + blockHead(0) + "abc"},
      {"kind 8", bytesOf({1, 1, 0, 0, 0, 0, 0, 0}) + blockHead(8) + std::string("a\0", 2)},
      {"values past the end", good.substr(0, good.size() - 3)},
      {"texts past the end", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    KrbxFile f{};
    EXPECT_EQ(parse(heap_, c.bytes, &f), 1000) << c.what;
  }
}

// Random damage of each kind, many times: the reader answers 0 or 1000 and
// never reads outside the file.
TEST_F(Krbx, ReaderSurvivesRandomDamage) {
  const std::string good = validFile();
  std::mt19937 rng(12345);
  for (int kind = 0; kind < 5; ++kind) {
    for (int k = 0; k < 1000; ++k) {
      std::string b = good;
      switch (kind) {
        case 0:  // cut anywhere
          b.resize(rng() % b.size());
          break;
        case 1:  // counts
          {
            uint32_t w = rng();
            std::memcpy(&b[4 + 4 * (rng() % 2)], &w, 4);
          }
          break;
        case 2:  // kinds
          {
            uint32_t w = rng() % 16;
            size_t at = (rng() % 2) == 0 ? 32 : 32 + 32 + 2 + 16;
            std::memcpy(&b[at], &w, 4);
          }
          break;
        case 3:  // NULs removed
          for (char& c : b) {
            if (c == '\0' && rng() % 3 == 0) c = 'x';
          }
          break;
        default:  // any bytes
          for (int n = 0; n < 4; ++n) b[rng() % b.size()] = static_cast<char>(rng());
          break;
      }
      KrbxFile f{};
      int32_t rc = parse(heap_, b, &f);
      ASSERT_TRUE(rc == 0 || rc == 1000) << kind << " " << k;
    }
  }
}

// ---- Escaping, names, code pages ----------------------------------------------

TEST_F(Krbx, EscapingForRStringLiterals) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  const Case cases[] = {
      {u"plain", u"plain"},
      {u"C:\\w\\x", u"C:\\\\w\\\\x"},
      {u"say \"hi\"", u"say \\\"hi\\\""},
      {u"a\nb\r\tc", u"a\\nb\\r\\tc"},
      {u"\x01", u"\\x01"},
      {u"/tmp/w \"q\\ $(touch x) b/QOR1.krbx", u"/tmp/w \\\"q\\\\ $(touch x) b/QOR1.krbx"},
  };
  for (const Case& c : cases) {
    const char16_t* out = nullptr;
    int64_t n = 0;
    ASSERT_TRUE(qorkrbxescape(heap_, c.in.data(), static_cast<int64_t>(c.in.size()), &out, &n));
    EXPECT_EQ(std::u16string(out, static_cast<size_t>(n)), c.out);
    if (c.in == c.out) {
      EXPECT_EQ(out, c.in.data());  // nothing to escape: no copy
    }
  }
}

TEST_F(Krbx, ValidRNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {".", true},       {"..", true},      {"..1", false},  {".2a", false},  {"_a", false},
      {"if", false},     {"If", true},      {"a.b_c", true}, {"...", false},  {"NA_real_", false},
      {"x; system(\"touch f\")", false},    {"`x`", false},  {"a<-b", false}, {"", false},
      {"..a", true},     {"x1", true},      {"1x", false},   {".x", true},    {"TRUE", false},
      {std::string(256, 'a'), true},        {std::string(257, 'a'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qorrnamevalid(c.name.data(), static_cast<int64_t>(c.name.size())), c.valid) << c.name;
  }
}

TEST_F(Krbx, CodePages) {
  struct Case {
    std::u16string cp;
    int32_t id;
  };
  const Case cases[] = {{u"1252", 62}, {u"65001", 20}, {u"1200", 19}, {u"37", 78},
                        {u"54936", 205}, {u"1", -1},   {u"", -1},     {u"123456789", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(qorrcodepageid(c.cp.data(), static_cast<int64_t>(c.cp.size())), c.id);
  }
}

}  // namespace

namespace {

// The kinds that formats choose on export: dates 4, times and datetimes 5.
TEST(KrbxFormats, KindsOfFormatNames) {
  struct Case {
    const char* name;
    uint32_t kind;
  };
  const Case cases[] = {{"DATE", 4},      {"date", 4},   {"MMDDYY", 4},     {"DEUDFDD", 4}, {"SVEDFWKX", 4},
                        {"TIME", 5},      {"HHMM", 5},   {"DATETIME", 5},   {"ENGDFDT", 5}, {"UNXEPOCH", 5},
                        {"BEST", 0},      {"", 0},       {"DATE9", 0},      {"XXXDFDD", 0}, {"DFDD", 0},
                        {"DATETIMEX", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(zkrbxformatkind(c.name, static_cast<int64_t>(std::strlen(c.name))), c.kind) << c.name;
  }
}

}  // namespace
