// Blank-padded fields, fixed-width names, NUL-terminated and 16-bit strings.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "host/hkcollate.h"
#include "platform/kernel/components.h"
#include "support/text/zstring.h"
#include "support/text/zwchar.h"

namespace {

// Checks the text helpers with rows of inputs, explicit lengths and expected bytes or results,
// with null pointers and empty text among the ordinary cases. Output buffers are filled with a
// marker first, so that a write beyond the expected bytes shows. The case-insensitive compares
// also depend on the host block: CaseFoldTest points zhostblock at a copy of its own, and its
// tests change that copy to choose between the host's fold table, plain ASCII folding and the
// collation callbacks, which record their arguments in lastCollate.
std::string field(const char* p, int n) { return std::string(p, static_cast<size_t>(n)); }

TEST(BlankFields, BlankMove) {
  struct Case {
    const char* src;
    int n, m;
    const char* want;
  };
  // A longer source is cut and a shorter one padded with blanks. A null source counts as empty
  // whatever length is given with it.
  const Case cases[] = {
      {"AB", 2, 4, "AB  "},
      {"ABCDEF", 6, 4, "ABCD"},
      {"ABCDEF", 0, 4, "    "},
      {nullptr, 3, 3, "   "},
      {"XYZ", 3, 3, "XYZ"},
  };
  for (const Case& c : cases) {
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    zblankmove(c.src, c.n, dst, c.m);
    EXPECT_EQ(field(dst, c.m), c.want);
    EXPECT_EQ(dst[c.m], '#') << "nothing written past the field";
  }
  // Overlapping areas move correctly in both directions.
  char buf[] = "ABCDEFGH";
  zblankmove(buf, 6, buf + 2, 6);
  EXPECT_STREQ(buf, "ABABCDEF");
  // The text has to move before the padding is written: blanks stored first at offsets 6 and 7
  // would destroy the E and F still to be copied.
  zblankmove(buf + 2, 6, buf, 8);
  EXPECT_STREQ(buf, "ABCDEF  ");
}

TEST(BlankFields, FieldCopy) {
  // A negative m describes a NUL-terminated area of that many bytes, so -9 leaves room for 8 bytes
  // of text and the terminator. A positive m is a blank-padded field. The result counts the text
  // bytes copied, without padding or terminator.
  struct Case {
    const char* src;
    int n, m, result;
    std::string want;  // the bytes of dst after the call
  };
  const Case cases[] = {
      {"HELLO WORLD!", 12, -9, 8, std::string("HELLO WO\0", 9)},
      {"HI", 2, -9, 2, std::string("HI\0", 3)},
      {"HI", 2, -1, 0, std::string("\0", 1)},
      {"HI", 2, 5, 2, "HI   "},
      {"HELLO", 5, 3, 3, "HEL"},
      {nullptr, 4, 4, 0, "    "},
      {nullptr, 4, -5, 0, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m);
    char dst[16];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(zfieldcopy(c.src, c.n, dst, c.m), c.result);
    EXPECT_EQ(field(dst, static_cast<int>(c.want.size())), c.want);
    // For "HI" with m = -9 this is the fourth byte, so the rest of the area after the terminator
    // has to stay untouched.
    EXPECT_EQ(dst[c.want.size()], '#');
  }
}

TEST(BlankFields, TrimLenMatchesByteLoop) {
  // Every length up to 40 with the last non-blank at every position, so the
  // eight-byte steps meet every alignment of the text's end.
  char buf[40];
  for (int n = 0; n <= 40; ++n) {
    for (int last = -1; last < n; ++last) {
      std::memset(buf, ' ', sizeof buf);
      // Blanks inside the text make sure that the scan looks for the last non-blank and not for
      // the first blank.
      for (int i = 0; i <= last; ++i) buf[i] = (i % 3 == 0) ? ' ' : 'x';
      // Needed because the pattern puts a blank at every index divisible by 3, which may be the
      // last one.
      if (last >= 0) buf[last] = 'y';
      ASSERT_EQ(ztrimlen(buf, n), last + 1) << "n=" << n << " last=" << last;
    }
  }
  EXPECT_EQ(ztrimlen(nullptr, 5), 0);
  EXPECT_EQ(ztrimlen("ab", -1), 0);
  EXPECT_EQ(ztrimlen("ab\t ", 4), 3) << "only the blank counts";
}

// A nonzero result is the 1-based position of the first difference, negative when a is lower. The
// shorter side is read as if padded with blanks: "AB" against "AB!" compares a blank with '!' at
// position 3 and gives -3, whereas a trailing \x01 sorts below the blank.
TEST(BlankFields, BlankCmp) {
  struct Case {
    const char* a;
    int alen;
    const char* b;
    int blen;
    int want;
  };
  const Case cases[] = {
      {"ABC", 3, "ABC  ", 5, 0},
      {"ABD", 3, "ABC", 3, 3},
      {"AB", 2, "AB!", 3, -3},
      {"AB\x01", 3, "AB", 2, -3},
      {"ABC", 3, "abc", 3, -1},
      {"\xE9", 1, "z", 1, 1},  // unsigned bytes
      {nullptr, 0, "   ", 3, 0},
      {nullptr, 7, "A", 1, -1},
      {"", 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << c.b);
    EXPECT_EQ(zblankcmp(c.a, c.alen, c.b, c.blen), c.want);
    EXPECT_EQ(zblankcmp(c.b, c.blen, c.a, c.alen), -c.want) << "antisymmetric";
  }
}

// A host block whose case table folds to upper case, including the Latin-1
// letters, so that a test can tell it from the ASCII fallback.
class CaseFoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 256; ++i) fold_[i] = static_cast<uint8_t>(i);
    for (int i = 'a'; i <= 'z'; ++i) fold_[i] = static_cast<uint8_t>(i - 32);
    // In Latin-1 the capitals lie 32 below the small letters. 0xF7 is the division sign, not a
    // letter, and 0xFF has no capital in this set, so both keep their own value.
    for (int i = 0xE0; i <= 0xFE; ++i) {
      if (i != 0xF7) fold_[i] = static_cast<uint8_t>(i - 32);
    }
    // Works on a copy, so the table and flag set here never reach the block that hkHostBlock
    // returns.
    host_ = *hkHostBlock();
    host_.caseFold = fold_;
    // The block holds a pointer to the flag, so a test switches delegation on by assigning
    // textActive_ alone.
    host_.textActive = &textActive_;
    saved_ = zhostblock;
    zhostblock = &host_;
  }
  void TearDown() override {
    // The block and its table live inside the fixture object, so the global must stop pointing at
    // them before the object is destroyed.
    zhostblock = saved_;
    hkSlotSetRaw(HK_COLLATION, HK_SLOT_COLLATE_COMPARE, nullptr);
    hkSlotSetRaw(HK_COLLATION, HK_SLOT_COLLATE_COMPARE_N, nullptr);
  }

  uint8_t fold_[256];
  uint8_t textActive_ = 0;
  HostBlock host_{};
  HostBlock* saved_ = nullptr;
};

// The value cmp follows the padded, position-based rule of zblankcmp after folding, while eq also
// needs equal lengths: "abc" and "abc " compare as 0 yet are not equal.
struct CaseCase {
  const char* a;
  int alen;
  const char* b;
  int blen;
  int cmp;
  int eq;
};

// The '[' row shows the direction of folding: 0x5B is above 'A' (0x41) but would be below 'a'
// (0x61), so folding to lower case would turn the sign. All rows are ASCII, so they hold with and
// without the host's table.
const CaseCase kCaseCases[] = {
    {"abc", 3, "ABC", 3, 0, 1},
    {"abc", 3, "abc ", 4, 0, 0},
    {"abd", 3, "ABC", 3, 3, 0},
    {"AB", 2, "ab!", 3, -3, 0},
    {"ab\x01", 3, "AB", 2, -3, 0},
    {"abc", 3, "ab", 2, 3, 0},
    {"ab", 2, "ab\t", 3, 3, 0},
    {"ab  ", 4, "AB", 2, 0, 0},
    {"[", 1, "a", 1, 1, 0},  // '[' sorts after the folded 'A'
    {"", 0, "", 0, 0, 1},
    {nullptr, 0, "", 0, 0, 1},
};

TEST_F(CaseFoldTest, FoldsThroughHostTable) {
  for (const CaseCase& c : kCaseCases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << c.b);
    EXPECT_EQ(zcasecmp(c.a, c.alen, c.b, c.blen), c.cmp);
    EXPECT_EQ(zcasecmp(c.b, c.blen, c.a, c.alen), -c.cmp);
    EXPECT_EQ(zcaseeq(c.a, c.alen, c.b, c.blen), c.eq);
  }
  EXPECT_EQ(zcasecmp("\xE9t\xE9", 3, "\xC9T\xC9", 3), 0) << "the host's table decides";
  EXPECT_EQ(zcaseeq("\xE9", 1, "\xC9", 1), 1);
}

TEST_F(CaseFoldTest, FoldsAsciiWithoutTable) {
  host_.caseFold = nullptr;
  for (const CaseCase& c : kCaseCases) {
    EXPECT_EQ(zcasecmp(c.a, c.alen, c.b, c.blen), c.cmp);
    EXPECT_EQ(zcaseeq(c.a, c.alen, c.b, c.blen), c.eq);
  }
  // The accented letters match through the host's table above, but ASCII folding leaves them
  // different.
  EXPECT_EQ(zcaseeq("\xE9", 1, "\xC9", 1), 0);
  // May stay null to the end of the test, as TearDown restores the saved pointer.
  zhostblock = nullptr;
  EXPECT_EQ(zcasecmp("name", 4, "NAME    ", 8), 0);
  EXPECT_EQ(zcaseeq("name", 4, "NAME", 4), 1);
}

struct CollateCall {
  const char* a;
  int32_t alen;
  const char* b;
  int32_t blen;
  int calls;
};
// Global because the slots take plain function pointers, which cannot carry a test object.
CollateCall lastCollate;

int32_t collateCompare(const char* a, int32_t alen, const char* b, int32_t blen) {
  // The right side is evaluated before the assignment, so the new count builds on the old one.
  lastCollate = {a, alen, b, blen, lastCollate.calls + 1};
  // The built-in compare gives a position, at most 4 for the inputs used, so -7 can only come from
  // this callback.
  return -7;
}

int32_t collateCompareN(const char* a, int32_t alen, const char* b, int32_t blen) {
  lastCollate = {a, alen, b, blen, lastCollate.calls + 1};
  return 1;
}

TEST_F(CaseFoldTest, DelegatesWhileTextObjectActive) {
  hkSlotSet<HkCollateCompareFn>(HK_COLLATION, HK_SLOT_COLLATE_COMPARE, &collateCompare);
  hkSlotSet<HkCollateCompareNFn>(HK_COLLATION, HK_SLOT_COLLATE_COMPARE_N, &collateCompareN);
  const char* a = "abc";
  const char* b = "xyz ";
  // Clears what earlier calls left in the global, so the counts below are this test's own.
  lastCollate = {};
  EXPECT_EQ(zcasecmp(a, 3, b, 4), -1) << "inactive: compared here";
  EXPECT_EQ(lastCollate.calls, 0);

  textActive_ = 1;
  EXPECT_EQ(zcasecmp(a, 3, b, 4), -7);
  EXPECT_EQ(lastCollate.a, a);
  EXPECT_EQ(lastCollate.alen, 3);
  EXPECT_EQ(lastCollate.b, b);
  EXPECT_EQ(lastCollate.blen, 4);
  EXPECT_EQ(zcaseeq(a, 3, b, 4), 1) << "the host's answer, even for unequal lengths";
  EXPECT_EQ(lastCollate.calls, 2);
  EXPECT_EQ(host_.used[HK_COLLATION], 1);
}

// The reported start is the 0-based offset of the text after the move, and the length leaves out
// the outer blanks but keeps inner ones. Centering rounds the left gap down: 3 spare blanks around
// "abc" become 1 before and 2 after. An unknown mode moves nothing but still reports length and
// start; an all-blank field reports 0 for both.
TEST(BlankFields, Justify) {
  struct Case {
    const char* in;
    int mode;
    const char* out;
    int textLen, textStart;
  };
  const Case cases[] = {
      {"  ab      ", 'R', "        ab", 2, 8},
      {"  ab      ", 'r', "        ab", 2, 8},
      {"  ab      ", 'C', "    ab    ", 2, 4},
      {"  ab      ", 'L', "ab        ", 2, 0},
      {"  ab      ", 'l', "ab        ", 2, 0},
      {"  ab      ", 'X', "  ab      ", 2, 2},
      {" a b ", 'R', "  a b", 3, 2},
      {"   abc", 'C', " abc  ", 3, 1},
      {"abcdef", 'C', "abcdef", 6, 0},
      {"      ", 'R', "      ", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.in << "\" " << static_cast<char>(c.mode));
    // The text is moved in place, so each row needs a writable copy.
    std::string buf = c.in;
    int32_t len = -1, start = -1;
    zjustify(buf.data(), static_cast<int32_t>(buf.size()), c.mode, &len, &start);
    EXPECT_EQ(buf, c.out);
    EXPECT_EQ(len, c.textLen);
    EXPECT_EQ(start, c.textStart);
  }
  int32_t len = -1, start = -1;
  zjustify(nullptr, 0, 'R', &len, &start);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(start, 0);
  char one[] = " x ";
  // Either output pointer may be null when the caller wants only the move.
  zjustify(one, 3, 'R', nullptr, nullptr);
  EXPECT_STREQ(one, "  x");
}

TEST(BlankFields, FindStrAndBytes) {
  // A needle length of -1 makes zfindstr take the needle as NUL-terminated, but makes zfindbytes
  // find nothing. An empty needle matches at 0. In "aaab" the search for "aab" has to begin again
  // at offset 1 after a partial match at 0, and a NUL inside the haystack does not end the search.
  struct Case {
    const char* hay;
    int haylen;
    const char* needle;
    int needlelen;
    int str, bytes;  // zfindstr, zfindbytes
  };
  const Case cases[] = {
      {"hello", 5, "lo", -1, 3, -1},
      {"hello", 5, "lo", 2, 3, 3},
      {"hello", 5, "he", 2, 0, 0},
      {"hello", 5, "hello!", 6, -1, -1},
      {"hello", 5, "x", 0, 0, 0},
      {"hello", 5, nullptr, -1, 0, -1},
      {"hello", 5, "", -1, 0, -1},
      {"", 0, "a", 1, -1, -1},
      {"aaab", 4, "aab", 3, 1, 1},
      {"abcabd", 6, "abd", 3, 3, 3},
      {"ab\0cd", 5, "cd", 2, 3, 3},
      {"hello", 3, "lo", 2, -1, -1},  // only the first haylen bytes count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hay << " / " << (c.needle ? c.needle : "(null)"));
    EXPECT_EQ(zfindstr(c.hay, c.haylen, c.needle, c.needlelen), c.str);
    EXPECT_EQ(zfindbytes(c.hay, c.haylen, c.needle, c.needlelen), c.bytes);
  }
}

TEST(BlankFields, IndexSpanAnyAll) {
  EXPECT_EQ(zindexchar("abcabc", 6, 'c'), 2);
  EXPECT_EQ(zindexchar("abcabc", 2, 'c'), -1);
  EXPECT_EQ(zindexchar("ab\xFF", 3, 0xFF), 2);
  EXPECT_EQ(zindexchar("ab\xFF", 3, -1), 2) << "compared as a byte";
  EXPECT_EQ(zindexchar(nullptr, 3, 'a'), -1);
  EXPECT_EQ(zindexchar("a", 0, 'a'), -1);

  EXPECT_EQ(zspanchar("   x ", 5, ' '), 3);
  // The result is the index of the first byte that differs, so -1 stands both for a field made up
  // of that character and for an empty or null one.
  EXPECT_EQ(zspanchar("     ", 5, ' '), -1);
  EXPECT_EQ(zspanchar("x", 0, ' '), -1);
  EXPECT_EQ(zspanchar(nullptr, 4, ' '), -1);

  EXPECT_EQ(zfindany("name(x)", 7, "()[]", 4), 4);
  EXPECT_EQ(zfindany("name", 4, "()", 2), -1);
  EXPECT_EQ(zfindany("na\xE9me", 5, "\xE9", 1), 2);
  EXPECT_EQ(zfindany("name", 4, nullptr, 2), -1);
  EXPECT_EQ(zfindany("name", 4, "e", 0), -1);

  EXPECT_EQ(zallbyte(' ', "    ", 4), 1);
  EXPECT_EQ(zallbyte(' ', "   x", 4), 0);
  // With no bytes to contradict it the answer is yes, also for a negative length; zspanchar
  // reports -1 for empty input.
  EXPECT_EQ(zallbyte(' ', nullptr, 0), 1);
  EXPECT_EQ(zallbyte('x', "", -3), 1);
  EXPECT_EQ(zallbyte(0xFF, "\xFF\xFF", 2), 1);

  EXPECT_EQ(zimin(3, -4), -4);
  // A minimum worked out from the difference of the two would overflow here.
  EXPECT_EQ(zimin(INT32_MIN, INT32_MAX), INT32_MIN);
}

TEST(NulStrings, LengthAndCopy) {
  EXPECT_EQ(zstrlen("abc"), 3);
  EXPECT_EQ(zstrlen(""), 0);
  EXPECT_EQ(zstrlen(nullptr), 0);
  // The filler leaves no early NUL, so the string can end after "ab" only if the copy writes the
  // terminator.
  char dst[8] = "zzzzzzz";
  zstrcopy("ab", dst);
  EXPECT_STREQ(dst, "ab");
  zstrcopy(nullptr, dst);
  EXPECT_STREQ(dst, "");
  zstrcopy("ab", nullptr);  // nothing happens

  const char16_t w[] = u"h\u00E9llo";
  // Counts 16-bit units; the accented letter is a single unit.
  EXPECT_EQ(zwstrlen(w), 5);
  EXPECT_EQ(zwstrlen(nullptr), 0);
  char16_t wdst[8] = u"zzzzzzz";
  zwstrcopy(w, wdst);
  EXPECT_EQ(std::u16string(wdst), std::u16string(w));
  zwstrcopy(nullptr, wdst);
  EXPECT_EQ(wdst[0], 0);

  EXPECT_EQ(zwindexchar(w, 5, u'l'), 2);
  EXPECT_EQ(zwindexchar(w, 5, u'\u00E9'), 1);
  EXPECT_EQ(zwindexchar(w, 5, u'x'), -1);
  EXPECT_EQ(zwindexchar(nullptr, 5, u'h'), -1);
  EXPECT_EQ(zwindexchar(w, 0, u'h'), -1);

  EXPECT_EQ(zwmemeq(u"abc", 3, u"abc", 3), 1);
  EXPECT_EQ(zwmemeq(u"abc", 3, u"abd", 3), 0);
  EXPECT_EQ(zwmemeq(u"abc", 3, u"abc ", 4), 0);
  // With both lengths zero the null pointer does not matter.
  EXPECT_EQ(zwmemeq(u"", 0, nullptr, 0), 1);
}

TEST(WideText, TrailCutAndSpace) {
  const std::u16string tail = u"x \u00A0\u3000\t\u0085";
  struct Case {
    int32_t mode;
    int64_t want;
  };
  // U+0085 at the end is neither the blank nor in the ZW_TRIM_ZSPACE set, so those two modes cut
  // nothing although blanks stand before it. Mode 1 also takes control characters such as the tab
  // and cuts back to the x.
  const Case cases[] = {{ZW_TRIM_BLANK, 6}, {ZW_TRIM_ZSPACE, 6}, {1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(zwtrailcut(tail.data(), static_cast<int64_t>(tail.size()), c.mode), c.want) << c.mode;
  }
  const std::u16string spaces = u"ab \u00A0\u2000\u200A\u202F\u205F\u3000 ";
  // Only the final blank goes, because the scan stops at U+3000; the next two calls remove the
  // whole run and leave "ab".
  EXPECT_EQ(zwtrailcut(spaces.data(), static_cast<int64_t>(spaces.size()), ZW_TRIM_BLANK), 9);
  EXPECT_EQ(zwtrailcut(spaces.data(), static_cast<int64_t>(spaces.size()), ZW_TRIM_ZSPACE), 2);
  EXPECT_EQ(zwtrailcut(spaces.data(), static_cast<int64_t>(spaces.size()), 7), 2);
  EXPECT_EQ(zwtrailcut(u"   ", 3, ZW_TRIM_BLANK), 0);
  EXPECT_EQ(zwtrailcut(u"a", 0, ZW_TRIM_BLANK), 0);
  EXPECT_EQ(zwtrailcut(nullptr, 4, 1), 0);
  EXPECT_EQ(zwtrailcut(u"a\u2029", 2, ZW_TRIM_ZSPACE), 1);
  EXPECT_EQ(zwtrailcut(u"a\u200B", 2, 1), 2) << "zero width space is not white space";

  // zwisspace against the White_Space property, unit by unit.
  auto isWhite = [](uint32_t u) {
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
           u == 0x205F || u == 0x3000;
  };
  for (uint32_t u = 0; u <= 0xFFFF; ++u) ASSERT_EQ(zwisspace(u), isWhite(u) ? 1 : 0) << u;
  EXPECT_EQ(zwisspace(0x3000), 1);
  EXPECT_EQ(zwisspace(0x3001), 0);
  // The low 16 bits are those of a blank, so this fails if the argument is narrowed to one unit.
  EXPECT_EQ(zwisspace(0x10020), 0);
}

TEST(Missing, HasMissing) {
  double v[4] = {1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(zhasmissing(v, 4), 0);
  v[3] = std::bit_cast<double>(0xFFFFD10000000000ull);
  EXPECT_EQ(zhasmissing(v, 4), 1);
  // The special value still sits in v[3], but only the first n elements are examined. The calls
  // below with n = 3 rely on this as well.
  EXPECT_EQ(zhasmissing(v, 3), 0);
  v[0] = std::bit_cast<double>(0x7FF8000000000000ull);  // a plain NaN is no special missing value
  EXPECT_EQ(zhasmissing(v, 3), 0);
  v[1] = std::bit_cast<double>(0xFFFFA50000000000ull);  // .Z
  EXPECT_EQ(zhasmissing(v, 3), 1);
  EXPECT_EQ(zhasmissing(v, 0), 0);
  EXPECT_EQ(zhasmissing(nullptr, 3), 0);
}

}  // namespace
