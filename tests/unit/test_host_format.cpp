// The host formatter: every host directive, the printf conversions it
// implements itself, and the line kinds as the log shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/hksupervisor.h"
#include "host_fixture.h"
#include "platform/supervisor/format.h"

namespace {

// Packs the arguments, formats them into an empty string and returns the text alone. The line kind
// in the result of hkFormat is dropped, so tests of kinds call hkFormat themselves.
template <typename... A>
std::string fmt(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  std::string out;
  hkFormat(out, format, pack.v, pack.count);
  return out;
}

TEST(HostFormat, HostDirectives) {
  // This field has no terminating NUL, so the directive must stop at the width it is given.
  const char name8[8] = {'V', 'Y', 'X', 'Q', 'M', 'P', ' ', ' '};
  const char name32[32] = "SQUARE";  // NUL-ended inside its field
  const char lib[8] = {'W', 'O', 'R', 'K', ' ', ' ', ' ', ' '};
  const char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(fmt("a%nb"), "a\nb");
  EXPECT_EQ(fmt("[%8b]", name8), "[VYXQMP]");
  EXPECT_EQ(fmt("[%32b]", name32), "[SQUARE]");
  // The number is the length of the field and not a minimum width: 4 takes "VYXQ" and leaves the
  // rest.
  EXPECT_EQ(fmt("[%4b]", name8), "[VYXQ]");
  // Without a number, %b takes an integer argument as the length of the string after it: 3 and
  // "abcdef" give "abc". A string with no length before it is written whole.
  EXPECT_EQ(fmt("[%b]", 3, "abcdef"), "[abc]");
  EXPECT_EQ(fmt("[%b]", 5, "ab   "), "[ab]");
  EXPECT_EQ(fmt("[%b]", "whole"), "[whole]");
  // %*v takes an 8-character library field, a length and a member name: 4 characters of "DATAxx"
  // give WORK.DATA. A blank library drops the dot too.
  EXPECT_EQ(fmt("%*v", lib, 4, "DATAxx"), "WORK.DATA");
  EXPECT_EQ(fmt("%*v", blanks, 4, "DATA"), "DATA");
  const char mixed[8] = {'k', 'e', 'e', 'P', ' ', ' ', ' ', ' '};
  EXPECT_EQ(fmt("%*v", mixed, 2, "o2"), "KEEP.O2");  // data set names in upper case
  // %[one|other] follows the count written last.
  EXPECT_EQ(fmt("%ld %[observation was|observations were] read", int64_t{1}), "1 observation was read");
  EXPECT_EQ(fmt("%ld %[observation was|observations were] read", int64_t{0}), "0 observations were read");
  // Both 1 and 2 are written, and the later 2 decides for the plural.
  EXPECT_EQ(fmt("%d of %d %[row|rows]", 1, 2), "1 of 2 rows");
  // With no count written before it, the second alternative is taken.
  EXPECT_EQ(fmt("%[a|b]"), "b");
  EXPECT_EQ(fmt("%d %[broken", 1), "1 %[broken");
  // The text after %10t starts in column 10, counted from 1: "ab" fills two columns, seven blanks
  // follow, and c is the tenth character.
  EXPECT_EQ(fmt("ab%10tc"), "ab       c");
  EXPECT_EQ(fmt("ab%*tc", 5), "ab  c");
  EXPECT_EQ(fmt("abcdef%3tg"), "abcdefg");  // past the column: no blanks
  EXPECT_EQ(fmt("x%ny%4tz"), "x\ny  z");    // columns count from the line start
}

TEST(HostFormat, TabsCountFromTheStartColumn) {
  std::string out;
  HkArgPack<> none;
  // The last argument says that 6 columns are already used. The next one is column 7, so three
  // blanks bring the bar to column 10.
  hkFormat(out, "%10t|", none.v, 0, 6);
  EXPECT_EQ(out, "   |");
}

TEST(HostFormat, PrintfConversions) {
  struct Case {
    std::string got;
    const char* want;
  };
  // Rows that need care: 1 << 40 needs all 64 bits, -1 under %u is read as 32 bits and gives 2^32
  // - 1, 2.25 with one decimal is an exact tie and goes to the even 2.2, NaN is written as a
  // missing value, and %5.3d first makes "007" and then pads to five columns.
  const Case cases[] = {
      {fmt("%d|%5d|%-5d|%05d", 42, 42, -42, 42), "42|   42|-42  |00042"},
      {fmt("%ld %u %x %X %o", int64_t{1} << 40, 4000000000u, 255, 255, 8), "1099511627776 4000000000 ff FF 10"},
      {fmt("%u", -1), "4294967295"},
      {fmt("%s|%5s|%-5s|%.2s", "ab", "ab", "ab", "abcd"), "ab|   ab|ab   |ab"},
      {fmt("%c%c", 'o', 'k'), "ok"},
      {fmt("%g %f %.2f %e", 0.5, 1.5, 3.14159, 1e10), "0.5 1.500000 3.14 1.000000e+10"},
      {fmt("%*d|%.*f", 4, 7, 1, 2.25), "   7|2.2"},
      {fmt("%p", reinterpret_cast<void*>(0xabc)), "0xabc"},
      {fmt("%6p", static_cast<void*>(nullptr)), "   0x0"},
      {fmt("100%%"), "100%"},
      {fmt("%g", std::nan("")), "."},
      {fmt("%d and %s"), "? and ?"},  // missing arguments never read memory
      {fmt("%5.3d", 7), "  007"},
      {fmt("%lld %zd", int64_t{-5}, int64_t{6}), "-5 6"},
      {fmt("%y stays"), "%y stays"},  // an unknown directive passes through as text
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(HostFormat, LineKindsAreTakenFromTheStart) {
  // The three arrays run in parallel. In the last format the directive is not at the start, so it
  // vanishes from the text but leaves the line plain.
  const char* formats[] = {"%1zbad", "%2zodd", "%3zfine", "plain", "x%3zy"};
  const HkLineKind kinds[] = {HK_LK_ERROR, HK_LK_WARNING, HK_LK_NOTE, HK_LK_PLAIN, HK_LK_PLAIN};
  const char* texts[] = {"bad", "odd", "fine", "plain", "xy"};
  for (int i = 0; i < 5; ++i) {
    std::string out;
    HkFormatResult r = hkFormat(out, formats[i], nullptr, 0);
    EXPECT_EQ(r.kind, kinds[i]) << formats[i];
    EXPECT_EQ(out, texts[i]);
  }
}

// %n is a new line: a format that libc printf would turn into a store
// through an argument leaves the argument untouched.
TEST(HostFormat, NewLineNeverStoresThroughAnArgument) {
  int cell = 7;
  std::string out = fmt("a%nb%n", &cell);
  EXPECT_EQ(out, "a\nb\n");
  EXPECT_EQ(cell, 7);
}

TEST(HostFormat, Utf16RoundTrip) {
  // The emoji is two UTF-16 units and four UTF-8 bytes, so the round trip covers surrogate pairs.
  // The length passed on counts units: 8 here, not 7 characters.
  std::u16string w = u"Grüße \U0001F600";
  std::string s = hkUtf8From16(w.data(), static_cast<int64_t>(w.size()));
  EXPECT_EQ(s, "Grüße \xF0\x9F\x98\x80");
  EXPECT_EQ(hkUtf16From8(s), w);
}

using HostLog = HostStep;

TEST_F(HostLog, LogLinesShowTheirKind) {
  hkLogf("%1zno such file %s", "x.qor");
  hkLogf("%2zcareful");
  // A %n inside a note continues it: the next line is indented by six blanks, the width of "NOTE:
  // ".
  hkLogf("%3zWorksize    = %ld%nnext", int64_t{102400});
  hkLogf("trace %d", 1);
  EXPECT_EQ(log(),
            "ERROR: no such file x.qor\n"
            "WARNING: careful\n"
            "NOTE: Worksize    = 102400\n"
            "      next\n"
            "trace 1\n");
  EXPECT_EQ(out(), "");
}

// A kind line whose text begins with a message number, as the table events
// write the texts of host statuses, is that numbered message.
TEST_F(HostLog, KindLinesWithANumberAreNumberedMessages) {
  // Digits, a hyphen, digits and a colon turn the label into "ERROR 179-1053:". In "12-x:" the
  // second part is no number, so that text stays behind the ordinary label.
  const char event[] = "%1z179-1053: Another column of the table already has that name.";
  const char plain[] = "%2z12-x: not a number";
  EXPECT_EQ(hkSupCall97(nullptr, event, sizeof event - 1), 0);
  EXPECT_EQ(hkSupCall97(nullptr, plain, sizeof plain - 1), 0);
  EXPECT_EQ(log(),
            "ERROR 179-1053: Another column of the table already has that name.\n"
            "WARNING: 12-x: not a number\n");
}

TEST_F(HostLog, PrintLineColumnsAndCounters) {
  HkPrintSettings* ps = nullptr;
  ASSERT_EQ(hkPrintLineState(nullptr, &ps), 0);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->lineSize, 80);
  // Three characters from column 5 end in column 7, and column holds the last one used.
  hkPrintPut(0, "abc", 3, 5);
  EXPECT_EQ(ps->column, 7);
  // Column 1 goes back into the same line. The next put, with -1, still follows "abc" directly,
  // and -2 leaves one blank first.
  hkPrintPut(0, "XY", 2, 1);
  hkPrintPut(0, "z", 1, -1);
  hkPrintPut(0, "w", 1, -2);
  hkLogPutf("%3d|", 7);
  hkPrintLineEnd(0);
  EXPECT_EQ(ps->column, 0);
  EXPECT_EQ(ps->line, 1);
  // A negative width aligns to the left: 12 fills six columns, then 3 is right-aligned in four,
  // which leaves seven blanks between them.
  hkPrintInt(0, 12, -6, 0);
  hkPrintInt(0, 3, 4, 0);
  hkPrintLineEnd(0);
  // hkPrintf ends its last line itself, so this call adds two lines and the counter goes from 2 to
  // 4.
  hkPrintf("x=%d%ny=%d", 1, 2);
  EXPECT_EQ(out(), "XY  abcz w  7|\n12       3\nx=1\ny=2\n");
  EXPECT_EQ(ps->line, 4);
}

TEST_F(HostLog, PrintModeSendsLinesToTheLog) {
  hkPrintMode(0, -1);
  hkPrintPut(0, "at line 3", 9, -1);
  hkPrintLineEnd(0);
  // The argument 100 only asks for the mode: 0 while lines go to the log, 1 while they go to the
  // listing. The line printed after the second query shows that asking changes nothing.
  EXPECT_EQ(hkPrintMode(0, 100), 0);
  hkPrintMode(0, 0);
  EXPECT_EQ(hkPrintMode(0, 100), 1);
  hkPrintf("listing");
  EXPECT_EQ(log(), "at line 3\n");
  EXPECT_EQ(out(), "listing\n");
}

TEST_F(HostLog, PagesAdvanceByPageSize) {
  ASSERT_EQ(hkOptSet("PAGESIZE", "15"), 0);
  HkPrintSettings* ps = nullptr;
  hkPrintLineState(nullptr, &ps);
  for (int i = 0; i < 16; ++i) hkPrintLineEnd(0);
  EXPECT_EQ(ps->page, 2);
  EXPECT_EQ(ps->line, 1);
  hkPrintNewPage(0);
  EXPECT_EQ(ps->page, 3);
  hkPrintNewPage(0);  // already at the top of a page
  EXPECT_EQ(ps->page, 3);
}

}  // namespace
