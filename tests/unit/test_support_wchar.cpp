// The UTF-16 class and case routines against ICU's Unicode data, over the
// whole Basic Multilingual Plane, with the host's NLS object and without.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstring>
#include <string>

#include "host/hkinstance.h"
#include "host_fixture.h"
#include "platform/kernel/instance.h"
#include "support/text/zwchar.h"

namespace {

// Each class routine is compared with a predicate built from ICU's categories, and the case
// routines with ICU's simple mappings, one unit at a time. The same sweep serves a run without a
// host instance and one whose NLS object loads a database on demand. Fixed strings then pin down
// case changes in place, equality, ordering and the columns of UTF-8 text. The class and case
// tests without a host clear the global zhostinstance first.
uint32_t gcMask(uint32_t u) { return U_GET_GC_MASK(static_cast<UChar32>(u)); }

struct ClassCase {
  const char* name;
  int32_t (*routine)(uint32_t);
  bool (*expected)(uint32_t);
};

// Letters of all kinds count as alpha, so a titlecase letter is alpha but neither lower nor upper.
// Only decimal digits join alnum: U+2160, a Roman numeral of category Nl, is graph but not alnum.
// The lambdas capture nothing, which lets them convert to the plain function pointers of
// ClassCase.
const ClassCase kClasses[] = {
    {"alpha", &zwisalpha, [](uint32_t u) { return (gcMask(u) & U_GC_L_MASK) != 0; }},
    {"alnum", &zwisalnum, [](uint32_t u) { return (gcMask(u) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0; }},
    {"digit", &zwisdigit, [](uint32_t u) { return (gcMask(u) & U_GC_ND_MASK) != 0; }},
    {"lower", &zwislower, [](uint32_t u) { return (gcMask(u) & U_GC_LL_MASK) != 0; }},
    {"upper", &zwisupper, [](uint32_t u) { return (gcMask(u) & U_GC_LU_MASK) != 0; }},
    {"graph", &zwisgraph,
     [](uint32_t u) {
       return (gcMask(u) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
     }},
    {"print", &zwisprint,
     [](uint32_t u) {
       // Zs alone is added to the graph set, so a space prints while U+2028, a line separator in
       // Zl, does not.
       return (gcMask(u) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK |
                            U_GC_ZS_MASK)) != 0;
     }},
    {"punct", &zwispunct, [](uint32_t u) { return (gcMask(u) & U_GC_P_MASK) != 0; }},
    {"cntrl", &zwiscntrl, [](uint32_t u) { return (gcMask(u) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0; }},
    {"xdigit", &zwisxdigit, [](uint32_t u) { return u_isxdigit(static_cast<UChar32>(u)) != 0; }},
    {"space", &zwisspace, [](uint32_t u) { return u_isUWhiteSpace(static_cast<UChar32>(u)) != 0; }},
};

// ICU's simple case mappings of a unit; the capital I with dot above keeps
// its case when lower-cased.
char16_t icuLower(uint32_t u) {
  UChar32 m = u_tolower(static_cast<UChar32>(u));
  return u == 0x0130 || m > 0xFFFF ? static_cast<char16_t>(u) : static_cast<char16_t>(m);
}
char16_t icuUpper(uint32_t u) {
  UChar32 m = u_toupper(static_cast<UChar32>(u));
  return m > 0xFFFF ? static_cast<char16_t>(u) : static_cast<char16_t>(m);
}

void expectClassesAndCases(const char* how) {
  for (const ClassCase& c : kClasses) {
    int32_t wrong = 0;
    // The counter is wider than a unit because a 16-bit one would wrap at 0xFFFF and never end the
    // loop.
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
      if ((c.routine(u) != 0) == c.expected(u)) continue;
      if (++wrong <= 3) ADD_FAILURE() << how << ": " << c.name << " of U+" << std::hex << u;
    }
    EXPECT_EQ(wrong, 0) << how << ": " << c.name;
  }
  int32_t wrong = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    // Both routines change the unit in place, so each gets a copy of its own.
    char16_t lo = static_cast<char16_t>(u);
    char16_t up = static_cast<char16_t>(u);
    zwlowcase(&lo, 1);
    zwupcase(&up, 1);
    if (lo == icuLower(u) && up == icuUpper(u)) continue;
    if (++wrong <= 3) ADD_FAILURE() << how << ": case of U+" << std::hex << u;
  }
  EXPECT_EQ(wrong, 0) << how << ": case mappings";
}

TEST(WideClasses, BuiltInTablesAgreeWithTheDatabase) {
  zhostinstance = nullptr;
  expectClassesAndCases("built-in");
  // The range tables reach beyond the 16-bit units.
  EXPECT_EQ(zwisalpha(0x1D400), 1);  // mathematical bold capital A
  EXPECT_EQ(zwisdigit(0x1D7CE), 1);  // mathematical bold digit zero
  EXPECT_EQ(zwisalpha(0x10FFFF), 0);
}

class WideClassesHost : public HostStep {};

TEST_F(WideClassesHost, NlsObjectAgreesWithTheDatabase) {
  HkNlsObject* nls = hkInstNls(zhostinstance);
  ASSERT_NE(nls, nullptr);
  EXPECT_EQ(nls->database, nullptr);
  // ASCII units are answered by the class table: nothing is loaded.
  EXPECT_EQ(zwisalpha('a'), 1);
  // This check has to come before the first non-ASCII unit, since 0xE9 below makes the object load
  // its database and keep it.
  EXPECT_EQ(nls->database, nullptr);
  EXPECT_EQ(zwisalpha(0xE9), 1);
  HkExtension* loaded = nls->database;
  ASSERT_NE(loaded, nullptr);
  expectClassesAndCases("NLS object");
  EXPECT_EQ(nls->database, loaded) << "loaded once for the step";
  hkInstanceStepEnd();
  EXPECT_EQ(nls->database, nullptr) << "released with the step";
}

TEST(WideCase, TellingRowsAndStrings) {
  zhostinstance = nullptr;
  // U+00D7 lies among the Latin-1 capitals but has no case; a plain shift by 0x20 would turn it
  // into U+00F7.
  std::u16string s = u"ABCZ\u00C0\u00D7\u00DE\u0130\u0391\u0410\u0181\u1FF8\u2126";
  zwlowcase(s.data(), static_cast<int64_t>(s.size()));
  EXPECT_EQ(s, u"abcz\u00E0\u00D7\u00FE\u0130\u03B1\u0430\u0253\u1F78\u03C9");
  // Upper-casing does not undo the lower-casing: U+2126 became U+03C9, whose capital is U+03A9.
  zwupcase(s.data(), static_cast<int64_t>(s.size()));
  EXPECT_EQ(s, u"ABCZ\u00C0\u00D7\u00DE\u0130\u0391\u0410\u0181\u1FF8\u03A9");

  struct EqCase {
    std::u16string a, b;
    int32_t caseeq, foldeq;
  };
  const std::u16string longA(300, u'\u00C9');
  const std::u16string longB(300, u'\u00E9');
  // Trailing blanks count for equality, unlike in zwcasecmp below. The last row keeps both sides
  // at 300 units and differs only in the final one, so neither the length nor an early unit can
  // settle it.
  const EqCase eq[] = {
      {u"STRASSE", u"strasse", 1, 1},
      {u"STRASSE", u"strasse ", 0, 0},
      {u"", u"", 1, 1},
      {u"\u0130", u"i", 0, 0},
      {longA, longB, 1, 1},  // past the copies on the stack
      {longA, longB.substr(1) + u"x", 0, 0},
  };
  for (const EqCase& c : eq) {
    const auto an = static_cast<int64_t>(c.a.size());
    const auto bn = static_cast<int64_t>(c.b.size());
    EXPECT_EQ(zwcaseeq(c.a.data(), an, c.b.data(), bn), c.caseeq) << c.a.size();
    EXPECT_EQ(zwfoldeq(c.a.data(), an, c.b.data(), bn), c.foldeq) << c.a.size();
  }

  struct CmpCase {
    std::u16string a, b;
    int32_t want;
  };
  // Texts that differ beyond case give 2 or -2, those that differ in case only 1 or -1. For the
  // latter the first differing unit decides: in the last row U+00C9 is below U+00E9, so the result
  // is -1 although t is above T. The shorter text compares as if padded with blanks, so "ab" is
  // above "ab\t" because 0x20 exceeds 0x09.
  const CmpCase cmp[] = {
      {u"Abc", u"abc", -1}, {u"abc", u"Abc", 1},   {u"abc", u"abd", -2},
      {u"abd", u"ABC", 2},  {u"abc", u"abc  ", 0}, {u"abc  ", u"abc", 0},
      {u"abc", u"abcd", -2}, {u"abcd", u"abc", 2}, {u"ab", u"ab\t", 2},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", -1},
  };
  for (const CmpCase& c : cmp) {
    EXPECT_EQ(zwcasecmp(c.a.data(), static_cast<int64_t>(c.a.size()), c.b.data(),
                        static_cast<int64_t>(c.b.size())),
              c.want);
  }
}

}  // namespace

namespace {

// Display columns of UTF-8 text: a combining mark takes none, a wide
// character two, a byte that begins no valid sequence one; fitting never
// splits a character and keeps the marks that follow it.
TEST(WideColumns, TextAndFit) {
  struct Case {
    const char* text;
    int64_t columns;
  };
  // The literal "\xFF" "a" is split because the hex escape would otherwise take the a as another
  // digit.
  const Case cases[] = {
      {"abc", 3},        {"M\xC3\x9CLLER", 6},        {"e\xCC\x81x", 2},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},                {"\xFF" "a", 2},
      {"\xC3", 1},       {"\xED\xA0\x80", 3},  // a surrogate's bytes: three invalid ones
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zutf8columns(c.text, static_cast<int64_t>(std::strlen(c.text))), c.columns) << c.text;
  }
  EXPECT_EQ(zwcolumns('a'), 1);
  EXPECT_EQ(zwcolumns(0x0301), 0);
  EXPECT_EQ(zwcolumns(0x200B), 0);
  EXPECT_EQ(zwcolumns(0x00AD), 1);
  EXPECT_EQ(zwcolumns(0x65E5), 2);
  EXPECT_EQ(zwcolumns(0xFF21), 2);
  const char* wide = "\xE6\x97\xA5\xE6\x9C\xAC";  // two characters of two columns
  // The result is in bytes: three columns hold the first character, 3 bytes, but the second would
  // need a fourth column.
  EXPECT_EQ(zutf8fit(wide, 6, 3), 3);
  EXPECT_EQ(zutf8fit(wide, 6, 1), 0);
  EXPECT_EQ(zutf8fit("e\xCC\x81x", 4, 1), 3);
  EXPECT_EQ(zutf8fit("M\xC3\x9CLLER", 7, 2), 3);
}

}  // namespace
