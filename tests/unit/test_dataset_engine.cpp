// The data set engine through its host calls: members defined, appended,
// reopened, read raw and formatted, updated in place, listed, deleted and
// renamed; names refused before any path is built.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ds_fixture.h"
#include "host/hkformat.h"
#include "host/hkinstance.h"
#include "platform/kernel/instance.h"
#include "support/numeric/zmissing.h"

namespace {

using Engine = DsEngine;

// The checksum of headers, sidecars and journal records is the CRC-32 that
// files already written carry, whatever the length and alignment.
TEST(DsChecksum, IsTheCrc32OfTheFilesAlreadyWritten) {
  // This is the published check value of CRC-32, so a wrong polynomial, bit order or final
  // inversion fails here before the longer comparisons run.
  EXPECT_EQ(dsCrc32("123456789", 9), 0xCBF43926u);
  std::string bytes;
  // The i / 7 term shifts the sequence as it goes, so the low bytes do not simply repeat every 256
  // as i * 37 alone would.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 37 + i / 7);
  // One byte at a time, the definition.
  uint32_t crc = ~0u;
  for (unsigned char c : bytes) {
    crc ^= c;
    // The low bit leaves first and the polynomial is in its bit-reversed form. The register starts
    // as all ones and is inverted at the end, which is why the expectation below compares with
    // ~crc.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  EXPECT_EQ(dsCrc32(bytes.data(), bytes.size()), ~crc);
  // The starting offsets 0, 1, 3 and 7 move the data off its natural alignment, and the cuts split
  // it into pieces that are not all multiples of eight. A routine that takes several bytes per
  // step must still agree at its ragged ends.
  for (size_t from : {size_t{0}, size_t{1}, size_t{3}, size_t{7}}) {
    for (size_t cut : {size_t{0}, size_t{5}, size_t{8}, size_t{13}, size_t{500}}) {
      const char* p = bytes.data() + from;
      size_t n = bytes.size() - from;
      // The checksum of the first piece is the seed for the second, and the result must equal one
      // pass over both. With from 7 and cut 500 that is 500 bytes followed by 493. A cut of 0 also
      // shows that the checksum of no bytes is a neutral seed.
      EXPECT_EQ(dsCrc32(p + cut, n - cut, dsCrc32(p, cut)), dsCrc32(p, n)) << from << " " << cut;
    }
  }
}

TEST_F(Engine, DefinedMemberKeepsItsObservationsAcrossAReopen) {
  int32_t rc = 0;
  HkDsHandle* h = define("CLASS", {{"AGE", HK_DS_NUMERIC, 8}, {"NAME", HK_DS_CHARACTER, 6}, {"W", HK_DS_NUMERIC, 8}}, &rc);
  ASSERT_NE(h, nullptr) << rc;
  // A row holds its numbers first and its texts second, whatever the order of the variables: 14
  // and 60.5 go to variables 1 and 3, around the text in variable 2.
  ASSERT_EQ(append(h, {{{14, 60.5}, {"Alice"}}, {{13, 70.25}, {"Bob"}}, {{15, -1}, {"Carolyn"}}}), 0);
  // Until the keeping close nothing of the new member is visible.
  EXPECT_EQ(access((dir_ + "/class.qds").c_str(), F_OK), -1);
  // A second argument of 0 keeps what was written; 1, used further down, discards it. The member
  // CLASS appears as class.qds, in lower case.
  ASSERT_EQ(hkDsClose(h, 0), 0);
  EXPECT_EQ(access((dir_ + "/class.qds").c_str(), F_OK), 0);

  h = open("class", HK_DS_OPEN_INPUT, &rc);
  ASSERT_NE(h, nullptr) << rc;
  EXPECT_EQ(attr(h, HK_DSA_VARCOUNT), 3);
  EXPECT_EQ(attr(h, HK_DSA_LIVE), 3);
  EXPECT_EQ(column(h, 1), (std::vector<double>{14, 13, 15}));
  EXPECT_EQ(column(h, 3), (std::vector<double>{60.5, 70.25, -1}));
  int32_t n = 0;
  // The lookup ignores case and trailing blanks, so "name  " with length 6 finds NAME, which is
  // variable 2 counting from 1.
  EXPECT_EQ(hkDsVarFind(h, "name  ", 6, &n, 0), 0);
  EXPECT_EQ(n, 2);
  // A text longer than its variable was cut to it.
  hkDsRewind(h);
  DsObsCursor c{};
  c.handle = h;
  char text[8] = {};
  // Three reads make the last observation current, the one whose text was too long. The next read
  // then has to report the end.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(hkDsReadNext(&c), 0);
  ASSERT_EQ(hkDsCall20(h, 2, 6, text), 0);
  EXPECT_EQ(std::string(text, 6), "Caroly");
  EXPECT_TRUE(hkIsEof(hkDsReadNext(&c)));
  EXPECT_EQ(hkDsVarFind(h, "HEIGHT", 6, &n, 0), HKRC_VAR_NOT_FOUND);
  EXPECT_EQ(hkDsClose(h, 0), 0);
}

TEST_F(Engine, MissingValuesAndNaNPayloadsSurviveBitForBit) {
  std::vector<double> values;
  // Together with the lines below this gives 26 lettered missing values, the underscore one, the
  // plain one, two NaNs, infinity and negative zero: 32 values in all.
  for (char l = 'A'; l <= 'Z'; ++l) values.push_back(zmissingfor(static_cast<uint16_t>(l)));
  values.push_back(zmissingfor('_'));
  values.push_back(zmissval());
  values.push_back(std::bit_cast<double>(0x7FF0000000000123ull));  // a NaN with a payload
  values.push_back(std::bit_cast<double>(0xFFF8DEADBEEF0001ull));
  values.push_back(std::numeric_limits<double>::infinity());
  // Negative zero compares equal to zero, so only a comparison of bits can tell whether its sign
  // survived.
  values.push_back(-0.0);
  HkDsHandle* h = define("MISS", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  std::vector<Row> rows;
  for (double v : values) rows.push_back({{v}, {}});
  ASSERT_EQ(append(h, rows), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("MISS", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  std::vector<double> back = column(h, 1);
  ASSERT_EQ(back.size(), values.size());
  // Compare as integers: a NaN is unequal even to itself, and -0.0 equals 0.0, so comparing
  // doubles would fail on good values and pass on a lost sign.
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>(values[i])) << i;
  hkDsClose(h, 0);
}

TEST_F(Engine, TextsOfOneAnd32767BytesAndAShortNumberWidened) {
  // These lengths lie at the edges of what a definition accepts: another test has a numeric length
  // of 2 and a text length of 32768 refused.
  HkDsHandle* h = define("T", {{"A", HK_DS_CHARACTER, 1}, {"B", HK_DS_CHARACTER, 32767}, {"S", HK_DS_NUMERIC, 3}});
  ASSERT_NE(h, nullptr);
  std::string big(32767, 'x');
  // Marking the first and last bytes makes a shift or a cut by a single byte visible in an
  // otherwise uniform text.
  big[0] = 'y';
  big[32766] = 'z';
  ASSERT_EQ(append(h, {{{2.5}, {"Q", big}}, {{zmissingfor('C')}, {"", "short"}}}), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("T", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  HkDsVarInfo info;
  ASSERT_EQ(hkVarInfo(h, 3, &info), 0);
  EXPECT_EQ(info.length, 3);
  // S is the last field, so the record ends right after its three stored bytes; nothing pads it to
  // eight.
  EXPECT_EQ(attr(h, HK_DSA_RECLEN), info.offset + 3);
  void* d = nullptr;
  // The caller's layout differs from the stored one: A at 0, B from 1 to 32767, and S widened to
  // eight bytes from 32768, which makes 32776 bytes.
  std::vector<char> rec(1 + 32767 + 8);
  // A descriptor is made for a stated number of fields, bound field by field, and closed with
  // hkDsVarDone before any read uses it. It is then reused for one observation after another until
  // hkDsRecFree.
  ASSERT_EQ(hkDsVarDescr(h, 3, &d), 0);
  ASSERT_EQ(hkDsVarRead(d, 1, 0, nullptr, 1, 8, 0, 0), 0);
  ASSERT_EQ(hkDsVarRead(d, 2, 1, nullptr, 32767, 8, 0, 0), 0);
  ASSERT_EQ(hkDsVarRead(d, 3, 32768, nullptr, 8, 8, 0, 0), 0);
  hkDsVarDone(d);
  DsObsCursor c{};
  c.handle = h;
  ASSERT_EQ(hkDsReadNext(&c), 0);
  ASSERT_EQ(hkDsObsReadAt(d, rec.data()), 0);
  EXPECT_EQ(rec[0], 'Q');
  EXPECT_EQ(std::string(rec.data() + 1, 32767), big);
  double x = 0;
  std::memcpy(&x, rec.data() + 32768, 8);
  EXPECT_EQ(x, 2.5);  // 2.5 needs no more than the leading three bytes
  ASSERT_EQ(hkDsReadNext(&c), 0);
  ASSERT_EQ(hkDsObsReadAt(d, rec.data()), 0);
  // An empty text comes back as blanks, and "short" is followed by a blank too: texts are padded
  // to the length of their variable and carry no terminator.
  EXPECT_EQ(rec[0], ' ');
  EXPECT_EQ(std::string(rec.data() + 1, 6), "short ");
  std::memcpy(&x, rec.data() + 32768, 8);
  EXPECT_EQ(std::bit_cast<uint64_t>(x), std::bit_cast<uint64_t>(zmissingfor('C')));
  // The record holds the three bytes; the host widens them.
  void* record = nullptr;
  ASSERT_EQ(hkDsAttr(h, HK_DSA_RECORD, &record), 0);
  double w = 0;
  ASSERT_EQ(hkKernelCall318(static_cast<char*>(record) + info.offset, 3, &w), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(w), std::bit_cast<uint64_t>(zmissingfor('C')));
  // A value that needs more bits loses its low ones.
  double pi = 3.14159265358979;
  char three[3];
  // On a little-endian machine the sign, exponent and leading mantissa bits are in the last three
  // of the eight bytes, hence the offset of 5.
  std::memcpy(three, reinterpret_cast<char*>(&pi) + 5, 3);
  ASSERT_EQ(hkKernelCall318(three, 3, &w), 0);
  // Three bytes are 24 bits: 1 for the sign, 11 for the exponent and 12 of mantissa. Pi keeps the
  // leading bytes 40 09 21, which widen to 3.14111328125, about 0.0005 too small and so within the
  // tolerance but not equal.
  EXPECT_NEAR(w, pi, 1e-3);  // twelve bits of mantissa are kept
  EXPECT_NE(w, pi);
  hkDsRecFree(d);
  hkDsClose(h, 0);
}

TEST_F(Engine, NumbersStayPutAfterDeletesAndRewritesHappenInPlace) {
  HkDsHandle* h = define("D", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{1}, {}}, {{2}, {}}, {{3}, {}}, {{4}, {}}, {{5}, {}}}), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);

  h = open("D", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  DsObsCursor c{};
  c.handle = h;
  // Deleting takes two steps: hkDsCall12 makes the observation numbered in the cursor current on
  // the handle, then hkDsIdxCall14, which is given only the handle, deletes the current one.
  for (int64_t k : {2, 4}) {
    c.current = k;
    ASSERT_EQ(hkDsCall12(&c), 0);
    ASSERT_EQ(hkDsIdxCall14(h), 0);
  }
  c.current = 3;
  ASSERT_EQ(hkDsCall12(&c), 0);
  double v = 30;
  // The new value is set in the current observation first, and hkDsIdxCall18 then rewrites that
  // observation under its own number.
  ASSERT_EQ(hkDsCall24(h, 1, &v, 8), 0);
  ASSERT_EQ(hkDsIdxCall18(&c), 0);
  // Deleting does not shrink the member: five slots remain, of which 2 and 4 are deleted and three
  // are live.
  EXPECT_EQ(attr(h, HK_DSA_SLOTS), 5);
  EXPECT_EQ(attr(h, HK_DSA_LIVE), 3);
  EXPECT_EQ(attr(h, HK_DSA_DELETED), 2);
  ASSERT_EQ(append(h, {{{6}, {}}}), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);

  h = open("D", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  std::vector<int64_t> numbers;
  EXPECT_EQ(column(h, 1, &numbers), (std::vector<double>{1, 30, 5, 6}));
  // The appended observation gets number 6 instead of filling slot 2 or 4, and 3 and 5 keep their
  // numbers. Numbers held by a caller therefore stay valid across deletes.
  EXPECT_EQ(numbers, (std::vector<int64_t>{1, 3, 5, 6}));
  EXPECT_EQ(attr(h, HK_DSA_SLOTS), 6);
  EXPECT_EQ(attr(h, HK_DSA_LIVE) + attr(h, HK_DSA_DELETED), 6);
  c = DsObsCursor{};
  c.handle = h;
  // Three outcomes of positioning are told apart: 4 exists but is deleted, 7 lies past the last of
  // the six slots, and 5 can still be read after both failures.
  c.current = 4;
  EXPECT_EQ(hkDsCall12(&c), HKRC_DS_DELETED);
  c.current = 7;
  EXPECT_EQ(hkDsCall12(&c), HKRC_DS_NO_OBS);
  c.current = 5;
  ASSERT_EQ(hkDsCall12(&c), 0);
  double x = 0;
  ASSERT_EQ(hkDsVarValue(h, 1, &x), 0);
  EXPECT_EQ(x, 5);
  // Changing observations needs an update handle.
  EXPECT_EQ(hkDsCall24(h, 1, &v, 8), HKRC_DS_MODE);
  EXPECT_EQ(hkDsIdxCall14(h), HKRC_DS_MODE);
  hkDsClose(h, 0);
}

// Reads in an order other than the file's go through their own blocks: they
// must see what was read and rewritten in place in any order before them.
TEST_F(Engine, ReadsOutOfOrderSeeInPlaceRewrites) {
  // With 108 bytes of values per observation this comes to at least 540,000 bytes, enough for
  // neighbours in the visiting order to lie far apart in the file.
  const int64_t n = 5000;
  HkDsHandle* h = define("R", {{"X", HK_DS_NUMERIC, 8}, {"T", HK_DS_CHARACTER, 100}});
  ASSERT_NE(h, nullptr);
  std::vector<Row> rows;
  for (int64_t k = 1; k <= n; ++k) rows.push_back({{static_cast<double>(k)}, {"t"}});
  ASSERT_EQ(append(h, rows), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);

  std::vector<int64_t> order;
  // For example, k = 1 gives 2920, k = 2 gives 839 and k = 5000 gives 1. The + 1 moves the
  // remainders 0 to 4999 onto the observation numbers 1 to 5000.
  for (int64_t k = 1; k <= n; ++k) order.push_back((k * 7919) % n + 1);  // a permutation: 7919 is prime to 5000
  auto valueAt = [](HkDsHandle* hh, int64_t k) {
    DsObsCursor c{};
    c.handle = hh;
    c.current = k;
    double x = -1;
    // A failure comes back as -1, which no caller expects as a value: unchanged observations are
    // positive, and rewritten ones are negative multiples of three.
    if (hkDsCall12(&c) != 0 || hkDsVarValue(hh, 1, &x) != 0) return -1.0;
    return x;
  };
  h = open("R", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  // This pass runs before the rewrites on purpose. Whatever the handle keeps from it holds old
  // values, which the later passes would show if they were served again.
  for (int64_t k : order) ASSERT_EQ(valueAt(h, k), static_cast<double>(k)) << k;
  // Rewrite every third observation, visited in the scattered order.
  for (int64_t k : order) {
    if (k % 3 != 0) continue;
    DsObsCursor c{};
    c.handle = h;
    c.current = k;
    ASSERT_EQ(hkDsCall12(&c), 0);
    double v = -static_cast<double>(k);
    ASSERT_EQ(hkDsCall24(h, 1, &v, 8), 0);
    ASSERT_EQ(hkDsIdxCall18(&c), 0);
  }
  auto expected = [](int64_t k) { return k % 3 == 0 ? -static_cast<double>(k) : static_cast<double>(k); };
  // The same handle is read again before it closes, first scattered and then backwards, so the
  // rewrites must be seen without the help of a reopen.
  for (int64_t k : order) ASSERT_EQ(valueAt(h, k), expected(k)) << k;
  for (int64_t k = n; k >= 1; --k) ASSERT_EQ(valueAt(h, k), expected(k)) << k;
  ASSERT_EQ(hkDsClose(h, 0), 0);

  h = open("R", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  std::vector<double> all;
  for (int64_t k = 1; k <= n; ++k) all.push_back(expected(k));
  EXPECT_EQ(column(h, 1), all);
  for (int64_t k : order) ASSERT_EQ(valueAt(h, k), expected(k)) << k;
  hkDsClose(h, 0);
}

TEST_F(Engine, AttributesAnswerAsTheCallersExpect) {
  HkDsHandle* h = define("ATTRS", {{"LONGNAME_OF_12", HK_DS_NUMERIC, 8}, {"C", HK_DS_CHARACTER, 5}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{1}, {"a"}}, {{2}, {"b"}}}), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("ATTRS", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  struct Case {
    int32_t code;
    int64_t value;
  };
  // The codes are written as plain numbers, so a constant that is renumbered cannot carry its
  // expected answer along with it.
  for (Case k : {Case{1, 2}, {95, 2}, {2, 2}, {3, 2}, {5, 0}, {17, 1}, {19, 13}, {25, 1}, {35, 0}, {40, 0}, {90, 0},
                 {67, 14}, {72, 0}, {38, 0}}) {
    EXPECT_EQ(attr(h, k.code), k.value) << k.code;
  }
  // Eight characters padded with blanks and no terminator, so the string below must be built with
  // an explicit length.
  char type[8];
  ASSERT_EQ(hkDsAttr(h, HK_DSA_MEMTYPE, type), 0);
  EXPECT_EQ(std::string(type, 8), "DATA    ");
  // The cell is filled before the call because this attribute answers with status 0 and leaves the
  // caller's value as it was. A cell starting at zero would not show that.
  int64_t preset = 0x40000000;
  EXPECT_EQ(hkDsAttr(h, HK_DSA_PRESET33, &preset), 0);
  EXPECT_EQ(preset, 0x40000000);
  int64_t cell = 0;
  EXPECT_EQ(hkDsAttr(h, 12345, &cell), HKRC_DS_BAD_ATTR);
  // Attribute 18: the current observation, variables at their offsets.
  DsObsCursor c{};
  c.handle = h;
  ASSERT_EQ(hkDsReadNext(&c), 0);
  // Two reads, so that the record holds the second observation. Seeing 2 and "b" then proves that
  // the attribute follows the cursor and does not stay at the start.
  ASSERT_EQ(hkDsReadNext(&c), 0);
  char* record = nullptr;
  ASSERT_EQ(hkDsAttr(h, HK_DSA_RECORD, &record), 0);
  HkDsVarInfo a, b;
  ASSERT_EQ(hkVarInfo(h, 1, &a), 0);
  ASSERT_EQ(hkVarInfo(h, 2, &b), 0);
  double x = 0;
  std::memcpy(&x, record + a.offset, 8);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(std::string(record + b.offset, 5), "b    ");
  hkDsClose(h, 0);
}

TEST_F(Engine, LabelAndTypeOptionsOfANewMember) {
  int32_t rc = 0;
  HkDsName n = name("T", "LAB", HK_DS_OPEN_OUTPUT);
  // Inside a quoted label a doubled quote stands for one, so ''98 is stored as '98. The 2 selects
  // the rules of an output open, which allow label= and type=; an input open refuses label=.
  ASSERT_EQ(hkDsSpec(2, "label='Heights of ''98' type=survey", &n, 1), 0);
  HkDsHandle* h = nullptr;
  ASSERT_EQ(hkDsOpen(&h, &n), 0);
  void* t = nullptr;
  // A definition runs in a fixed order: hkDsCall71 with the number of variables, hkDsCreate and
  // hkDsVarAdd for a variable, hkDsCreateEnd, then hkDsObsWrite. Only after that are observations
  // appended or the member closed.
  hkDsCall71(h, 1, 0, &t);
  HkDsVarInfo d;
  hkDsCreate(&d);
  d.nameLength = 1;
  d.name[0] = 'X';
  ASSERT_EQ(hkDsVarAdd(t, &d), 0);
  ASSERT_EQ(hkDsCreateEnd(t), 0);
  hkDsObsWrite(t);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("LAB", HK_DS_OPEN_INPUT, &rc);
  ASSERT_NE(h, nullptr) << rc;
  HkDsLabel label{};
  ASSERT_EQ(hkDsAttr(h, HK_DSA_LABEL, &label), 0);
  EXPECT_EQ(std::string(label.text, static_cast<size_t>(label.length)), "Heights of '98");
  char type[8];
  ASSERT_EQ(hkDsAttr(h, HK_DSA_TYPE, type), 0);
  // The type keeps the lower case it was typed in and is padded to eight characters.
  EXPECT_EQ(std::string(type, 8), "survey  ");
  hkDsClose(h, 0);
}

TEST_F(Engine, RawAndFormattedReads) {
  HkDsHandle* h = open("FMT", HK_DS_OPEN_OUTPUT);
  ASSERT_NE(h, nullptr);
  void* t = nullptr;
  hkDsCall71(h, 2, 0, &t);
  HkDsVarInfo d;
  // hkDsCreate fills in a numeric description, so X needs only its name and format. The character
  // variable further down sets its type and length itself.
  hkDsCreate(&d);
  d.nameLength = 1;
  d.name[0] = 'X';
  d.formatWidth = 8;
  d.formatDecimals = 2;
  d.formatCode = HK_FMT_FIXED;
  d.formatNameLength = 1;
  d.formatName[0] = 'F';
  ASSERT_EQ(hkDsVarAdd(t, &d), 0);
  hkDsCreate(&d);
  d.type = HK_DS_CHARACTER;
  d.length = 4;
  d.nameLength = 1;
  d.name[0] = 'S';
  ASSERT_EQ(hkDsVarAdd(t, &d), 0);
  ASSERT_EQ(hkDsCreateEnd(t), 0);
  hkDsObsWrite(t);
  ASSERT_EQ(append(h, {{{3.14159}, {"abcd"}}}), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("FMT", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  void* r = nullptr;
  char buf[32];
  // The fill character shows which bytes the read leaves alone; byte 16, just past the bound
  // fields, must still hold it.
  std::memset(buf, '#', sizeof buf);
  ASSERT_EQ(hkDsVarDescr(h, 3, &r), 0);
  // The sixth argument chooses the form: 4 gives formatted text and 8 the stored bytes. X
  // formatted takes bytes 0 to 7, S formatted 8 to 13, and S raw 14 and 15, cut to "ab".
  ASSERT_EQ(hkDsVarRead(r, 1, 0, nullptr, 8, 4, 0, 0), 0);
  ASSERT_EQ(hkDsVarRead(r, 2, 8, nullptr, 6, 4, 0, 0), 0);
  ASSERT_EQ(hkDsVarRead(r, 2, 14, nullptr, 2, 8, 0, 0), 0);
  double raw = 0;
  // With an address the value goes there and not into the buffer. That is why offset 0 can be
  // given again without spoiling the formatted text already bound at the start.
  ASSERT_EQ(hkDsVarRead(r, 1, 0, &raw, 8, 8, 0, 0), 0);
  hkDsVarDone(r);
  DsObsCursor c{};
  c.handle = h;
  ASSERT_EQ(hkDsReadNext(&c), 0);
  ASSERT_EQ(hkDsObsReadAt(r, buf), 0);
  EXPECT_EQ(std::string(buf, 16), "    3.14abcd  ab");
  EXPECT_EQ(buf[16], '#');
  EXPECT_EQ(raw, 3.14159);
  char text[10];
  ASSERT_EQ(hkDsCall20(h, 1, 10, text), 0);
  // The width of the request wins over the format's own 8, and the number is set to the right: six
  // blanks and then 3.14.
  EXPECT_EQ(std::string(text, 10), "      3.14");
  // Variable 9 lies beyond the two defined, and 3 is neither of the two forms used above. Both are
  // refused while binding, before any observation is read.
  EXPECT_EQ(hkDsVarRead(r, 9, 0, nullptr, 8, 8, 0, 0), HKRC_DS_BAD_CALL);
  EXPECT_EQ(hkDsVarRead(r, 1, 0, nullptr, 8, 3, 0, 0), HKRC_DS_BAD_CALL);
  hkDsRecFree(r);
  hkDsClose(h, 0);
}

// What READ sees of a handle, read one observation at a time (chunk 0:
// read-next, then read-at) or many at a time (hkDsReadMany): each record,
// the cursor after each call, the status that ended the reading, and the
// current observation left behind.
struct ReadTrace {
  std::vector<std::string> records;
  // Entry k belongs to the state after k records, and entry 0 to the start. When a call delivers
  // several records, the entries it skips stay empty.
  std::vector<std::vector<int64_t>> cursor;  // by records read: delivered, current, count, the address's bits
  int32_t status = 0;
  std::string current;
  int32_t valueStatus = 0;
};

// The output record that the test's descriptor lays out: 8 + 8 + 8 + 4 + 6 + 10 bytes, with the
// last field starting at 34.
constexpr int64_t kTraceRecord = 44;

ReadTrace traceRead(HkDsHandle* h, void* d, double* address, int64_t chunk) {
  ReadTrace t;
  DsObsCursor c{};
  c.handle = h;
  // Another observation is current before the reading starts.
  c.current = 3;
  // Observation 3 is the first live one, since the test deletes 1 and 2; positioning on either of
  // those would fail.
  EXPECT_EQ(hkDsCall12(&c), 0);
  // The same handle is traced several times, so both the handle and the cursor go back to their
  // starting state. Otherwise a trace would depend on where the previous one stopped.
  hkDsRewind(h);
  c = DsObsCursor{};
  c.handle = h;
  t.cursor.assign(1, {0, 0, 0, 0});
  *address = 0;
  // Room for 5000 records, the largest chunk any caller passes. A larger chunk would need a larger
  // buffer.
  std::vector<char> buf(static_cast<size_t>(kTraceRecord) * 5000, '#');
  auto take = [&](int64_t n) {
    // The length is passed explicitly because the raw numbers in a record contain zero bytes, at
    // which a plain C string would stop.
    for (int64_t k = 0; k < n; ++k) t.records.emplace_back(buf.data() + k * kTraceRecord, kTraceRecord);
  };
  for (;;) {
    if (chunk == 0) {
      int32_t rc = hkDsReadNext(&c);
      if (rc != 0) {
        t.status = rc;
        break;
      }
      EXPECT_EQ(hkDsObsReadAt(d, buf.data()), 0);
      take(1);
    } else {
      // The outputs start at -1, so a call that leaves one unset is noticed and not mistaken for
      // "nothing read, no error".
      int64_t got = -1;
      int32_t status = -1;
      EXPECT_EQ(hkDsReadMany(&c, d, buf.data(), kTraceRecord, chunk, &got, &status), 0);
      // Records are taken before the status is looked at, because one call can deliver the last
      // records and report the end together.
      take(got);
      if (status != 0) {
        t.status = status;
        break;
      }
    }
    // The address binding holds the value of the last record read.
    t.cursor.resize(t.records.size() + 1);
    t.cursor.back() = {c.delivered, c.current, c.count, std::bit_cast<int64_t>(*address)};
  }
  void* record = nullptr;
  EXPECT_EQ(hkDsAttr(h, HK_DSA_RECORD, &record), 0);
  int64_t length = 0;
  EXPECT_EQ(hkDsAttr(h, HK_DSA_RECLEN, &length), 0);
  t.current.assign(static_cast<const char*>(record), static_cast<size_t>(length));
  double x = 0;
  // The status is recorded without requiring success: what a handle answers after the end of the
  // data is part of what both ways of reading must share.
  t.valueStatus = hkDsVarValue(h, 1, &x);
  return t;
}

// Many observations at a time read exactly what one at a time reads, with
// the same cursor and current observation after each call: through
// deleted observations (at the start, in runs that cross the engine's
// buffer, at the end), OBS= and FIRSTOBS=, pages rewritten in place and
// appended slots not yet written, for every kind of field a descriptor
// binds.
TEST_F(Engine, ReadManyIsOneReadAtATime) {
  // A small buffer size makes the 3000 observations go through many refills, so that runs of
  // deleted ones meet a buffer's edge.
  dsBufferSizesSet(1000);
  HkDsHandle* h = define("M", {{"A", HK_DS_NUMERIC, 8},
                               {"B", HK_DS_NUMERIC, 8},
                               {"S", HK_DS_NUMERIC, 4},
                               {"T", HK_DS_CHARACTER, 6},
                               {"U", HK_DS_CHARACTER, 3}});
  ASSERT_NE(h, nullptr);
  std::vector<Row> rows;
  for (int k = 1; k <= 3000; ++k) {
    // The first match wins: k = 77 is a multiple of both 7 and 11 and becomes the missing value, k
    // = 22 becomes -0.0, and k = 3 becomes -1.5.
    double b = k % 7 == 0 ? zmissingfor(static_cast<uint16_t>('Q')) : k % 11 == 0 ? -0.0 : -0.5 * k;
    rows.push_back({{static_cast<double>(k), b, k * 1.25}, {"t" + std::to_string(k), std::to_string(k % 1000)}});
  }
  ASSERT_EQ(append(h, rows), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("M", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  DsObsCursor c{};
  c.handle = h;
  // Deleted are 1, 2 and 1500, then 41 in a row from 100 and the last 30 of the member: 74
  // altogether, which leaves 2926 live.
  std::vector<int64_t> gone = {1, 2, 1500};
  for (int64_t k = 100; k <= 140; ++k) gone.push_back(k);
  for (int64_t k = 2971; k <= 3000; ++k) gone.push_back(k);
  for (int64_t k : gone) {
    c.current = k;
    ASSERT_EQ(hkDsCall12(&c), 0);
    ASSERT_EQ(hkDsIdxCall14(h), 0);
  }
  ASSERT_EQ(hkDsClose(h, 0), 0);

  auto descriptor = [](HkDsHandle* handle, double* address) {
    void* d = nullptr;
    EXPECT_EQ(hkDsVarDescr(handle, 7, &d), 0);
    EXPECT_EQ(hkDsVarRead(d, 1, 0, nullptr, 8, 8, 0, 0), 0);   // A and B: one run
    EXPECT_EQ(hkDsVarRead(d, 2, 8, nullptr, 8, 8, 0, 0), 0);
    EXPECT_EQ(hkDsVarRead(d, 3, 16, nullptr, 8, 8, 0, 0), 0);  // widened
    EXPECT_EQ(hkDsVarRead(d, 4, 24, nullptr, 4, 8, 0, 0), 0);  // cut
    EXPECT_EQ(hkDsVarRead(d, 5, 28, nullptr, 6, 8, 0, 0), 0);  // padded
    EXPECT_EQ(hkDsVarRead(d, 1, 34, nullptr, 10, 4, 0, 0), 0);  // formatted
    // Offset 0 does not disturb variable A, which is bound there too, because this value goes to
    // the address. The variable behind the address must outlive the descriptor's reads.
    EXPECT_EQ(hkDsVarRead(d, 2, 0, address, 8, 8, 0, 0), 0);   // at an address
    EXPECT_EQ(hkDsVarDone(d), 0);
    return d;
  };
  auto same = [](const ReadTrace& one, const ReadTrace& many, int64_t chunk) {
    EXPECT_EQ(many.records, one.records) << "chunk " << chunk;
    EXPECT_EQ(many.status, one.status) << "chunk " << chunk;
    EXPECT_EQ(many.current, one.current) << "chunk " << chunk;
    EXPECT_EQ(many.valueStatus, one.valueStatus) << "chunk " << chunk;
    for (size_t k = 0; k < many.cursor.size(); ++k) {
      // Only states that the chunked trace recorded can be compared; empty entries lie inside a
      // chunk, where the caller never sees the cursor.
      if (!many.cursor[k].empty() && k < one.cursor.size()) {
        EXPECT_EQ(many.cursor[k], one.cursor[k]) << k;
      }
    }
  };
  // Taken as observation numbers, 130 falls inside the deleted run from 100 to 140 and 2980 inside
  // the one from 2971, while 1499 stops right before the deleted 1500.
  for (const char* options : {static_cast<const char*>(nullptr), "firstobs=130 obs=2980", "obs=1499"}) {
    int32_t rc = 0;
    h = open("M", HK_DS_OPEN_INPUT, &rc, options);
    ASSERT_NE(h, nullptr) << std::hex << rc;
    double address = 0;
    void* d = descriptor(h, &address);
    ReadTrace one = traceRead(h, d, &address, 0);
    EXPECT_TRUE(hkIsEof(one.status));
    // Guards against two traces that agree only because both are nearly empty.
    EXPECT_GT(one.records.size(), 1000u);
    // A chunk of 1 takes the new call one record at a time, 7 and 33 end at odd places, and 4000
    // asks for more than the member holds, so one call meets the end.
    for (int64_t chunk : {1, 7, 33, 1000, 4000}) same(one, traceRead(h, d, &address, chunk), chunk);
    hkDsRecFree(d);
    hkDsClose(h, 0);
  }

  // Changed in place and appended, nothing of it written yet.
  h = open("M", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  c = DsObsCursor{};
  c.handle = h;
  c.current = 10;
  ASSERT_EQ(hkDsCall12(&c), 0);
  double v = 99;
  ASSERT_EQ(hkDsCall24(h, 1, &v, 8), 0);
  ASSERT_EQ(hkDsIdxCall18(&c), 0);
  ASSERT_EQ(append(h, {{{7001, 7002, 7003}, {"new", "n"}}, {{7004, 7005, 7006}, {"new2", "n2"}}}), 0);
  double address = 0;
  void* d = descriptor(h, &address);
  ReadTrace one = traceRead(h, d, &address, 0);
  ASSERT_GT(one.records.size(), 8u);
  // With 1 and 2 deleted, observation 10 is the eighth live one, so it has index 7. Its first
  // eight bytes are variable A raw, which must already show the 99 that was never closed or saved.
  EXPECT_EQ(one.records[7].substr(0, 8), std::string(reinterpret_cast<const char*>(&v), 8));
  for (int64_t chunk : {1, 5, 100, 5000}) same(one, traceRead(h, d, &address, chunk), chunk);
  hkDsRecFree(d);
  hkDsClose(h, 0);
}

TEST_F(Engine, KeepDropRenameFirstObsAndObs) {
  HkDsHandle* h = define("K", {{"A", HK_DS_NUMERIC, 8}, {"B", HK_DS_NUMERIC, 8}, {"C", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{1, 10, 100}, {}}, {{2, 20, 200}, {}}, {{3, 30, 300}, {}}, {{4, 40, 400}, {}}}), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  int32_t rc = 0;
  // OBS= names the last observation and is not a count: 2 to 3 delivers 200 and 300. The closing
  // parenthesis left at the end of the text is accepted.
  h = open("K", HK_DS_OPEN_INPUT, &rc, "drop=b rename=(c=z) firstobs=2 obs=3)");
  ASSERT_NE(h, nullptr) << std::hex << rc;
  HkDsVarInfo info;
  // Dropping hides a variable without renumbering the others: B stays number 2 and is refused, and
  // C, now called z, is still number 3.
  EXPECT_EQ(hkVarInfo(h, 2, &info), HKRC_VAR_HIDDEN);
  ASSERT_EQ(hkVarInfo(h, 3, &info), 0);
  EXPECT_EQ(std::string(info.name, static_cast<size_t>(info.nameLength)), "z");
  int32_t n = 0;
  // Neither the dropped name nor the old name of a renamed variable can be found; only the new
  // name leads to number 3, in either case.
  EXPECT_EQ(hkDsVarFind(h, "B", 1, &n, 0), HKRC_VAR_NOT_FOUND);
  EXPECT_EQ(hkDsVarFind(h, "C", 1, &n, 0), HKRC_VAR_NOT_FOUND);
  ASSERT_EQ(hkDsVarFind(h, "Z", 1, &n, 0), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(column(h, 3), (std::vector<double>{200, 300}));
  void* d = nullptr;
  hkDsVarDescr(h, 1, &d);
  // Hidden variables are refused when binding as well, so knowing the number does not bring a
  // dropped one back.
  EXPECT_EQ(hkDsVarRead(d, 2, 0, nullptr, 8, 8, 0, 0), HKRC_VAR_HIDDEN);
  hkDsRecFree(d);
  hkDsClose(h, 0);
  h = open("K", HK_DS_OPEN_INPUT, &rc, "keep=c a");
  ASSERT_NE(h, nullptr) << std::hex << rc;
  // The order of names in keep= does not matter to the numbering: with "c a", A is still variable
  // 1 and only B is hidden.
  EXPECT_EQ(hkVarInfo(h, 2, &info), HKRC_VAR_HIDDEN);
  EXPECT_EQ(hkVarInfo(h, 1, &info), 0);
  hkDsClose(h, 0);
  EXPECT_EQ(open("K", HK_DS_OPEN_INPUT, &rc, "keep=nosuch"), nullptr);
  EXPECT_EQ(rc, HKRC_VAR_NOT_FOUND);
  // Renaming A to B would leave two variables called B, so the open fails with a null handle and
  // the reason in rc.
  EXPECT_EQ(open("K", HK_DS_OPEN_INPUT, &rc, "rename=(a=b)"), nullptr);
  EXPECT_EQ(rc, HKRC_BAD_VARNAME);
}

TEST_F(Engine, OptionTextsAreCheckedStrictly) {
  struct Case {
    int32_t mode;
    const char* text;
    int32_t status;
  };
  // Mode 1 takes the options of an input open, 2 those of an output open, and 3 refuses keep=. One
  // closing parenthesis after the options is accepted and a second is not.
  const Case cases[] = {
      {1, "obs=5)", 0},
      {1, "  ", 0},
      {1, "firstobs=2 obs=max", 0},
      {1, "keep=(a b) drop=c", 0},
      {2, "label=\"x\"", 0},
      {1, "obs=5))", HKRC_DS_BAD_OPTION},
      {1, "obs=", HKRC_DS_BAD_OPTION},
      {1, "obs=-1", HKRC_DS_BAD_OPTION},
      {1, "firstobs=0", HKRC_DS_BAD_OPTION},
      {1, "where=(x>1)", HKRC_DS_BAD_OPTION},
      {1, "label='x'", HKRC_DS_BAD_OPTION},
      {2, "obs=3", HKRC_DS_BAD_OPTION},
      {3, "keep=a", HKRC_DS_BAD_OPTION},
      {2, "label='open", HKRC_DS_BAD_OPTION},
      {2, "type=toolongtype", HKRC_DS_BAD_OPTION},
      {1, "rename=(a=)", HKRC_DS_BAD_OPTION},
      {1, "keep=(a", HKRC_DS_BAD_OPTION},
      {1, "read=s3cret", HKRC_DS_PASSWORD},
      {1, "PW=s3cret", HKRC_DS_PASSWORD},
      {2, "alter=s3cret", HKRC_DS_PASSWORD},
  };
  for (const Case& k : cases) {
    HkDsName n = name("T", "X", HK_DS_OPEN_INPUT);
    EXPECT_EQ(hkDsSpec(k.mode, k.text, &n, 1), k.status) << k.text;
    // Reporting the status writes its message to the log. The checks after the loop need that,
    // since they look there for the password text, which must not appear, and for the message,
    // which must.
    hkStatusReport(0, k.status);
  }
  EXPECT_EQ(log().find("s3cret"), std::string::npos) << log();
  EXPECT_NE(log().find("Password options"), std::string::npos);
  // A text checked for one mode is checked again against the real one.
  HkDsHandle* h = define("X", {{"A", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  hkDsClose(h, 0);
  HkDsName n = name("T", "X", HK_DS_OPEN_UPDATE);
  ASSERT_EQ(hkDsSpec(1, "obs=1", &n, 1), 0);
  HkDsHandle* u = nullptr;
  EXPECT_EQ(hkDsOpen(&u, &n), HKRC_DS_BAD_OPTION);
  EXPECT_EQ(u, nullptr);
  // Two blanks pass in the table above, so it is the length of 1100 that gets this blank text
  // refused.
  std::string longText(1100, ' ');
  EXPECT_EQ(hkDsSpec(1, longText.c_str(), &n, 1), HKRC_DS_BAD_OPTION);
}

TEST_F(Engine, DefinitionsRefuseBadAndDuplicateNamesAndTypes) {
  int32_t rc = 0;
  // Variable names are compared without regard to case, so "A" and "a" clash.
  EXPECT_EQ(define("BAD", {{"A", HK_DS_NUMERIC, 8}, {"a", HK_DS_NUMERIC, 8}}, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_BAD_VARNAME);
  hkStatusReport(0, rc);
  EXPECT_NE(log().find("T.BAD: variable name \"a\" is used twice"), std::string::npos) << log();
  EXPECT_EQ(define("BAD", {{" A", HK_DS_NUMERIC, 8}}, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_BAD_VARNAME);
  // The lengths are one step outside the accepted ranges, 2 below the shortest number and 32768
  // above the longest text. In the last case 6 is not a known type.
  EXPECT_EQ(define("BAD", {{"A", HK_DS_NUMERIC, 2}}, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_DS_BAD_VARDEF);
  EXPECT_EQ(define("BAD", {{"A", HK_DS_CHARACTER, 32768}}, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_DS_BAD_VARDEF);
  EXPECT_EQ(define("BAD", {{"A", 6, 8}}, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_DS_BAD_VARDEF);
  // Nothing was left behind by the refused definitions.
  EXPECT_EQ(files(dir_), std::vector<std::string>{});
}

TEST_F(Engine, ListDeleteAndRenameMembers) {
  // Created out of order, so that the sorted list expected below cannot come from the order of
  // creation.
  for (const char* m : {"B", "A", "C_1"}) {
    HkDsHandle* h = define(m, {{"X", HK_DS_NUMERIC, 8}});
    ASSERT_NE(h, nullptr);
    hkDsClose(h, 0);
  }
  auto list = [&]() {
    std::vector<std::string> out;
    HkDsMemberList* l = nullptr;
    EXPECT_EQ(hkDsMemberList(nullptr, "T       ", "DATA    ", 0, &l), 0);
    for (int32_t i = 0; l != nullptr && i < l->count; ++i)
      out.emplace_back(l->entries[i].name, static_cast<size_t>(l->entries[i].length));
    // The list belongs to the caller, who gives it back with hkMemberListClose after copying the
    // names out.
    if (l != nullptr) hkMemberListClose(l);
    return out;
  };
  EXPECT_EQ(list(), (std::vector<std::string>{"A", "B", "C_1"}));
  HkDsName from = name("T", "A", 0), to = name("T", "B", 0), fresh = name("T", "Z", 0);
  // A rename does not replace an existing member. A is still there afterwards, as the next rename
  // to Z succeeds; repeating that one then finds no A.
  EXPECT_EQ(hkLibListCall14(nullptr, &from, &to, 0, 0, -1000), HKRC_MEMBER_EXISTS);
  EXPECT_EQ(hkLibListCall14(nullptr, &from, &fresh, 0, 0, -1000), 0);
  EXPECT_EQ(hkLibListCall14(nullptr, &from, &fresh, 0, 0, -1000), HKRC_NO_MEMBER);
  EXPECT_EQ(list(), (std::vector<std::string>{"B", "C_1", "Z"}));
  // An open member is neither deleted nor renamed.
  HkDsHandle* h = open("B", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  HkDsName b = name("T", "B", 0);
  EXPECT_EQ(hkDsCall97(nullptr, "T       ", &b, 0, -1000), HKRC_DS_IN_USE);
  // The name A has been free since the rename to Z, so the open handle is the only reason for this
  // refusal.
  EXPECT_EQ(hkLibListCall14(nullptr, &b, &from, 0, 0, -1000), HKRC_DS_IN_USE);
  hkDsClose(h, 0);
  EXPECT_EQ(hkDsCall97(nullptr, "T       ", &b, 0, -1000), 0);
  EXPECT_EQ(hkDsCall97(nullptr, "T       ", &b, 0, -1000), HKRC_NO_MEMBER);
  EXPECT_EQ(list(), (std::vector<std::string>{"C_1", "Z"}));
  int32_t rc = 0;
  EXPECT_EQ(open("B", HK_DS_OPEN_INPUT, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_NO_MEMBER);
  hkStatusReport(0, rc);
  EXPECT_NE(log().find("The member does not exist. (T.B)"), std::string::npos) << log();
  HkDsMemberList* l = nullptr;
  EXPECT_EQ(hkDsMemberList(nullptr, "NOLIB   ", "DATA    ", 0, &l), HKRC_DS_NO_LIBRARY);
}

TEST_F(Engine, DiscardAndUnfinishedDefinitionsLeaveTheOldMember) {
  HkDsHandle* h = define("OLD", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{1}, {}}, {{2}, {}}}), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  // The whole file is kept for comparison, so that even a changed header byte in the old member
  // would be noticed.
  std::string before = slurp(dir_ + "/old.qds");
  h = define("OLD", {{"Y", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{9}, {}}}), 0);
  // The 1 discards the new version, although its definition was complete and an observation had
  // been appended. The old member stays in place until a keeping close.
  ASSERT_EQ(hkDsClose(h, 1), 0);
  EXPECT_EQ(slurp(dir_ + "/old.qds"), before);
  // A step that ends while a definition is open drops it.
  h = open("OLD", HK_DS_OPEN_OUTPUT);
  ASSERT_NE(h, nullptr);
  // No variable was ever defined on this handle, so there is nothing finished to keep. The old
  // file must be unchanged and no temporary file may be left beside it.
  hkDatasetStepEnd();
  EXPECT_EQ(slurp(dir_ + "/old.qds"), before);
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"old.qds"}));
}

TEST_F(Engine, StepEndKeepsWhatHandlesWrote) {
  HkDsHandle* h = define("END", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{7}, {}}}), 0);
  // Unlike the definition left open in the test above, this one was complete and had data, so the
  // end of the step keeps it without a close.
  hkDatasetStepEnd();
  h = open("END", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(column(h, 1), std::vector<double>{7});
  hkDsClose(h, 0);
}

TEST_F(Engine, SaveCommitsAnUpdatingHandle) {
  HkDsHandle* h = define("SV", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(hkDsModeSet(h, HK_DS_OPEN_UPDATE), 0);  // definitions end; still a new version
  EXPECT_EQ(access((dir_ + "/sv.qds").c_str(), F_OK), -1);
  ASSERT_EQ(append(h, {{{1}, {}}}), 0);
  // The same call has two effects by state: the first ended the definitions without making the
  // member visible, while this one commits it and the handle goes on writing.
  ASSERT_EQ(hkDsModeSet(h, HK_DS_OPEN_UPDATE), 0);  // SAVE
  EXPECT_EQ(access((dir_ + "/sv.qds").c_str(), F_OK), 0);
  ASSERT_EQ(append(h, {{{2}, {}}}), 0);
  HkDsHandle* r = open("SV", HK_DS_OPEN_INPUT);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(column(r, 1), (std::vector<double>{1, 2}));  // one member object: the reader sees the writer
  hkDsClose(r, 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  // An output or update open over a member held for update is refused.
  h = open("SV", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  int32_t rc = 0;
  // A reader could join the updating handle above, but a second writer cannot: update and output
  // opens are both refused while the first is held.
  EXPECT_EQ(open("SV", HK_DS_OPEN_UPDATE, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_DS_IN_USE);
  EXPECT_EQ(open("SV", HK_DS_OPEN_OUTPUT, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_DS_IN_USE);
  hkDsClose(h, 0);
}

TEST_F(Engine, NamesAreRefusedBeforeAnyPathIsBuilt) {
  // A member file planted beside the library must stay out of reach.
  HkDsHandle* h = define("X", {{"A", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  hkDsClose(h, 0);
  // This is the C library's file rename. If "../x" were ever pasted into a path, it would lead to
  // a real file and the open would succeed, so a refusal cannot be mistaken for a missing file.
  ASSERT_EQ(rename((dir_ + "/x.qds").c_str(), (root_ + "/x.qds").c_str()), 0);
  std::string n33(33, 'A');
  // The explicit length of 3 keeps the zero byte inside the name; without it the string would be a
  // plain "a", which is valid. The 33 letters are one more than the member field holds.
  const std::string bad[] = {"../x", "..", "/", "a/b", "x.qds", std::string("a\0b", 3), n33, "", "1ab", " lead"};
  for (const char* rule : {"COMPATIBLE", "EXTEND"}) {
    hkOptionSet("VALIDMEMNAME", rule, nullptr);
    for (const std::string& b : bad) {
      // EXTEND allows a leading digit, so "1ab" would be a valid name there and the output open
      // below would not be refused.
      if (std::string(rule) == "EXTEND" && b == "1ab") continue;
      HkDsName n = name("T", "", HK_DS_OPEN_INPUT);
      // The copy stops at the 32 bytes of the field, but memberLength still says 33. The engine
      // must check the length before it reads that many bytes.
      std::memcpy(n.member, b.data(), std::min<size_t>(b.size(), 32));
      n.memberLength = static_cast<int16_t>(b.size());
      HkDsHandle* o = nullptr;
      EXPECT_EQ(hkDsOpen(&o, &n), HKRC_DS_BAD_NAME) << rule << " " << b;
      n.openFlags = HK_DS_OPEN_OUTPUT;
      EXPECT_EQ(hkDsOpen(&o, &n), HKRC_DS_BAD_NAME) << rule << " " << b;
      EXPECT_EQ(hkDsCall97(nullptr, "T       ", &n, 0, -1000), HKRC_DS_BAD_NAME) << b;
    }
  }
  EXPECT_EQ(files(dir_), std::vector<std::string>{});
  EXPECT_EQ(access((root_ + "/x.qds").c_str(), F_OK), 0);
  // Under EXTEND a name with blanks and symbols is a member of its own file.
  h = define("a b%c", {{"A", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  hkDsClose(h, 0);
  // The blank becomes %20, and the percent sign itself becomes %25. Without the second, "a b" and
  // "a%20b" would share one file.
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"a%20b%25c.qds"}));
  HkDsMemberList* l = nullptr;
  ASSERT_EQ(hkDsMemberList(nullptr, "T       ", "DATA    ", 0, &l), 0);
  ASSERT_EQ(l->count, 1);
  // The listing decodes the file name again and gives it in upper case, although the file is
  // stored in lower case.
  EXPECT_EQ(std::string(l->entries[0].name, 5), "A B%C");
  hkMemberListClose(l);
  hkOptionSet("VALIDMEMNAME", "COMPATIBLE", nullptr);
  // Library names too.
  HkDsName n = name("../T", "X", HK_DS_OPEN_INPUT);
  HkDsHandle* o = nullptr;
  EXPECT_EQ(hkDsOpen(&o, &n), HKRC_DS_BAD_NAME);
}

TEST_F(Engine, ABlankLibraryIsWork) {
  HkDsName n = name("", "W1", HK_DS_OPEN_OUTPUT);
  HkDsHandle* h = nullptr;
  ASSERT_EQ(hkDsOpen(&h, &n), 0);
  // The open writes the library it settled on back into the caller's name, so a blank field reads
  // WORK afterwards.
  EXPECT_EQ(std::string(n.library, 8), "WORK    ");
  hkDsClose(h, 1);
  HkLibRecord r{};
  std::memset(r.library, ' ', 8);
  ASSERT_EQ(hkLibResolve(nullptr, &r), 0);
  EXPECT_EQ(std::string(r.library, 8), "WORK    ");
  EXPECT_EQ(std::string(r.path, static_cast<size_t>(r.pathLength)), work_);
  EXPECT_EQ(r.flags, 0u);
  hkLibrarySequentialSet("T", true);
  // Lower case finds the library too, and the flag set for T shows up here, whereas WORK above had
  // none.
  std::memcpy(r.library, "t       ", 8);
  ASSERT_EQ(hkLibResolve(nullptr, &r), 0);
  EXPECT_EQ(r.flags, HK_LIB_SEQUENTIAL);
  std::memcpy(r.library, "NOPE    ", 8);
  EXPECT_EQ(hkLibResolve(nullptr, &r), HKRC_DS_NO_LIBRARY);
}

TEST_F(Engine, ASequentialLibraryIsReadInOrderOnly) {
  HkDsHandle* h = define("SEQ", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{1}, {}}, {{2}, {}}}), 0);
  hkDsClose(h, 0);
  hkLibrarySequentialSet("T", true);
  h = open("SEQ", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  // A sequential library offers no direct access and no observation numbers, and it answers -1 for
  // its counts, so callers must not take -1 for a size.
  EXPECT_EQ(attr(h, HK_DSA_NO_DIRECT), 1);
  EXPECT_EQ(attr(h, HK_DSA_NUMBERS), 0);
  EXPECT_EQ(attr(h, HK_DSA_SLOTS), -1);
  EXPECT_EQ(attr(h, HK_DSA_LIVE), -1);
  DsObsCursor c{};
  c.handle = h;
  c.current = 1;
  EXPECT_EQ(hkDsCall12(&c), HKRC_DS_MODE);
  EXPECT_EQ(column(h, 1), (std::vector<double>{1, 2}));
  // The reading above went to the end; after hkDsFree the cursor delivers the first observation
  // again, with its count starting from 1.
  ASSERT_EQ(hkDsFree(&c), 0);  // restart
  EXPECT_EQ(hkDsReadNext(&c), 0);
  EXPECT_EQ(c.delivered, 1);
  hkDsClose(h, 0);
}

TEST_F(Engine, CursorLocateRestartAndCountedReads) {
  HkDsHandle* h = define("CUR", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{1}, {}}, {{2}, {}}, {{3}, {}}}), 0);
  hkDsClose(h, 0);
  h = open("CUR", HK_DS_OPEN_INPUT);
  DsObsCursor c{};
  c.handle = h;
  EXPECT_NE(hkDsTest(&c), 0);  // no current observation yet
  ASSERT_EQ(hkDsReadNext(&c), 0);
  ASSERT_EQ(hkDsReadNext(&c), 0);
  EXPECT_EQ(c.count, 2);
  // The number is cleared first, so the 2 seen afterwards must have been put back by hkDsTest from
  // the handle's own position.
  c.current = 0;
  ASSERT_EQ(hkDsTest(&c), 0);
  EXPECT_EQ(c.current, 2);
  ASSERT_EQ(hkDsFree(&c), 0);
  ASSERT_EQ(hkDsReadNext(&c), 0);
  EXPECT_EQ(c.delivered, 1);
  EXPECT_EQ(hkVarFormat(&c, HKRC_DS_EOF, 1), HKRC_DS_EOF);
  DsObsCursor none{};
  // A cursor without a handle reads as the end of the data, so a loop over it simply stops.
  EXPECT_TRUE(hkIsEof(hkDsReadNext(&none)));
  hkDsClose(h, 0);
  EXPECT_EQ(hkDsClose(h, 0), HKRC_DS_BAD_CALL);  // a closed handle is refused, not used
}

TEST_F(Engine, WorkFilesAreThisProcesssOwn) {
  HkWorkFileRequest r{};
  std::memcpy(r.library, "WORK    ", 8);
  std::memset(r.member, ' ', 32);
  std::memcpy(r.member, "SPILL", 5);
  std::memcpy(r.memberType, "UTILITY ", 8);
  char fileName[64] = {};
  r.nameOut = fileName;
  r.nameCapacity = sizeof fileName;
  r.flags = HK_WORK_WRITE;
  void* w = nullptr;
  ASSERT_EQ(hkWorkFileOpen(&w, &r), 0);
  // Copied now because the second open writes its own name into the same fileName buffer.
  std::string own(fileName, static_cast<size_t>(r.nameLength));
  EXPECT_NE(own.find(std::to_string(getpid())), std::string::npos) << own;
  // A second writer of the same name gets a file of its own.
  void* w2 = nullptr;
  ASSERT_EQ(hkWorkFileOpen(&w2, &r), 0);
  EXPECT_NE(std::string(fileName, static_cast<size_t>(r.nameLength)), own);
  ASSERT_EQ(hkWorkFileClose(w2, 1), 0);
  char data[100];
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i);
  ASSERT_EQ(hkWorkFileWrite(w, data, 100), 0);
  // Closing with 0 keeps the file, so the read open below can find it by the same library and
  // member name; closing with 1 deletes it.
  ASSERT_EQ(hkWorkFileClose(w, 0), 0);
  r.flags = HK_WORK_READ;
  ASSERT_EQ(hkWorkFileOpen(&w, &r), 0);
  char back[100] = {};
  // The reads need not match the write: 60 and 40 bytes take back what was written as one piece of
  // 100, and the next single byte is past the end.
  ASSERT_EQ(hkWorkFileRead(w, back, 60), 0);
  ASSERT_EQ(hkWorkFileRead(w, back + 60, 40), 0);
  EXPECT_EQ(std::memcmp(back, data, 100), 0);
  EXPECT_TRUE(hkIsEof(hkWorkFileRead(w, back, 1)));
  ASSERT_EQ(hkWorkFileClose(w, 1), 0);
  EXPECT_EQ(files(work_), std::vector<std::string>{});
  r.flags = HK_WORK_WRITE;
  ASSERT_EQ(hkWorkFileOpen(&w, &r), 0);
  ASSERT_EQ(hkWorkFileClose(w, 0), 0);
  EXPECT_EQ(files(work_).size(), 1u);
  hkDatasetStepEnd();  // the end of the step deletes kept ones
  EXPECT_EQ(files(work_), std::vector<std::string>{});
  std::memcpy(r.member, "../x ", 5);
  EXPECT_EQ(hkWorkFileOpen(&w, &r), HKRC_DS_BAD_NAME);
}

// A scratch file (no name, the numerical modules' flags) reads, writes,
// positions and restarts as a file does, held in memory and, past 64 MB,
// in a file of WORK that goes with it.
TEST_F(Engine, ScratchFilesKeepTheRulesOfAFileInMemoryAndPastIt) {
  // With the large padding, a ends 20 bytes below 64 MB and the 50 bytes of b cross it by 30. The
  // second write is thus the one that has to move the contents to a file.
  for (const size_t pad : {size_t{0}, (size_t{64} << 20) - 120}) {
    SCOPED_TRACE(pad);
    HkWorkFileRequest r{};
    r.flags = 0x82000008u;
    void* w = nullptr;
    ASSERT_EQ(hkWorkFileOpen(&w, &r), 0);
    std::vector<unsigned char> filler(pad, 7), a(100), b(50), c(10, 0xC3), d(20, 0xD4), back(200);
    for (int i = 0; i < 100; ++i) a[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 50; ++i) b[i] = static_cast<unsigned char>(200 + i);
    if (pad > 0) {
      ASSERT_EQ(hkWorkFileWrite(w, filler.data(), static_cast<int64_t>(pad)), 0);
    }
    ASSERT_EQ(hkWorkFileWrite(w, a.data(), 100), 0);
    EXPECT_EQ(files(work_).size(), 0u);  // the first 64 MB stay in memory
    ASSERT_EQ(hkWorkFileWrite(w, b.data(), 50), 0);
    EXPECT_EQ(files(work_).size(), pad > 0 ? 1u : 0u);
    // Reads: whole records, then one the file ends inside (zeros), then none.
    ASSERT_EQ(hkWorkFilePosition(w, static_cast<int64_t>(pad)), 0);
    ASSERT_EQ(hkWorkFileRead(w, back.data(), 60), 0);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 60, back.begin()));
    // Filling with ones first makes the zeros below provably the work of the failed read.
    std::fill(back.begin(), back.end(), 1);
    // After 60 of the 150 bytes only 90 are left, so a read of 100 fails. The buffer gets 100
    // zeros and none of the 90 bytes, and the position ends up at the end of the file.
    EXPECT_NE(hkWorkFileRead(w, back.data(), 100), 0);
    EXPECT_EQ(std::count(back.begin(), back.begin() + 100, 0), 100);
    EXPECT_TRUE(hkIsEof(hkWorkFileRead(w, back.data(), 1)));
    // A write at a position overwrites in place; the length stays.
    ASSERT_EQ(hkWorkFilePosition(w, static_cast<int64_t>(pad) + 30), 0);
    ASSERT_EQ(hkWorkFileWrite(w, c.data(), 10), 0);
    ASSERT_EQ(hkWorkFilePosition(w, static_cast<int64_t>(pad)), 0);
    // Reading all 150 bytes in one go also proves the length did not change; for the padded file
    // this read crosses the 64 MB mark.
    ASSERT_EQ(hkWorkFileRead(w, back.data(), 150), 0);
    std::vector<unsigned char> want(a);
    std::copy(c.begin(), c.end(), want.begin() + 30);
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), back.begin()));
    EXPECT_NE(hkWorkFilePosition(w, static_cast<int64_t>(pad) + 151), 0);
    // A write after a rewind starts the file afresh.
    ASSERT_EQ(hkWorkFileRewind(w), 0);
    ASSERT_EQ(hkWorkFileWrite(w, d.data(), 20), 0);
    ASSERT_EQ(hkWorkFileRewind(w), 0);
    ASSERT_EQ(hkWorkFileRead(w, back.data(), 20), 0);
    EXPECT_TRUE(std::equal(d.begin(), d.end(), back.begin()));
    EXPECT_TRUE(hkIsEof(hkWorkFileRead(w, back.data(), 1)));
    // Only the 20 bytes written after the rewind count now, so position 21 lies outside although
    // the file was longer before.
    EXPECT_NE(hkWorkFilePosition(w, 21), 0);
    ASSERT_EQ(hkWorkFileClose(w, 1), 0);
    EXPECT_EQ(files(work_), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

TEST_F(DsEngine, NamedHeapsAreRefusedAboveTheLimit) {
  HkHeapRequest r{0x20000, 0, 1 << 20};
  HkHeap* heap = nullptr;
  ASSERT_EQ(hkInstHeapSized(zhostinstance, &heap, &r, nullptr, "QORTempIO"), 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_NE(hkHeapAlloc(heap, 1024, 0), nullptr);
  hkHeapRelease(heap);
  hkInstanceHeapLimitSet(4096);
  // The pointer is set to something other than null, so the null expected below must have been
  // written by the refused call.
  heap = reinterpret_cast<HkHeap*>(&r);
  EXPECT_EQ(hkInstHeapSized(zhostinstance, &heap, &r, nullptr, "QORTempIO"), HKRC_NOMEM);
  EXPECT_EQ(heap, nullptr);
  // A request of exactly the limit is granted, so the limit is the largest size allowed and not
  // the first one refused.
  r.size = 4096;
  ASSERT_EQ(hkInstHeapSized(zhostinstance, &heap, &r, nullptr, "QORTempIO"), 0);
  hkHeapRelease(heap);
  // The limit stays in force from call to call, so it is not left at 4096 when the test ends.
  hkInstanceHeapLimitSet(0);
}

}  // namespace
