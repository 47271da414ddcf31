// The value formatter: BEST, fixed decimals, E notation, missing values,
// character fields, the format registry and formatting into a buffer.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "host/hkformat.h"
#include "host/hkmodule.h"
#include "host_fixture.h"
#include "protocol/value.h"

namespace {

// Formats one number and returns the field. HK_FMT_NONE is passed on as a null reference, meaning
// no named format.
std::string num(double v, int32_t width, int32_t decimals = HK_FMT_ANY_DECIMALS,
                uint32_t ref = HK_FMT_NONE) {
  // Filled with '#' so that a column the formatter fails to write shows up in the comparison.
  std::string out(static_cast<size_t>(width), '#');
  EXPECT_EQ(hkFormatApplyNum(v, width, decimals, ref != HK_FMT_NONE ? &ref : nullptr, out.data()),
            0);
  return out;
}

class PrintFormat : public HostStep {};

TEST_F(PrintFormat, BestKeepsTheMostDigitsThatFit) {
  struct Case {
    double v;
    int32_t w;
    const char* want;
  };
  // The width decides the form. 1234567890 needs ten columns, so in nine it becomes 1.23457E9. In
  // two columns 0.5 loses its leading zero, and 99.99 in three rounds to 100. 123456 still fits
  // three as 1E5, but the minus sign would need a fourth, so the field is filled with stars. A
  // tiny value such as 1e-15 in four columns becomes 0 instead, and negative zero prints without a
  // sign.
  const Case cases[] = {
      {0, 9, "        0"},
      {-0.0, 3, "  0"},
      {42, 9, "       42"},
      {-7, 2, "-7"},
      {1200, 9, "     1200"},
      {0.1, 9, "      0.1"},
      {1.0 / 3, 9, "0.3333333"},
      {-1.0 / 3, 9, "-0.333333"},
      {123.456789, 9, "123.45679"},
      {2.5, 9, "      2.5"},
      {1234567890, 9, "1.23457E9"},
      {123456789012345.0, 15, "123456789012345"},
      {1e16, 9, "     1E16"},
      {1e-10, 9, "    1E-10"},
      {1.5e-7, 9, "   1.5E-7"},
      {0.000123456789, 9, "0.0001235"},
      {0.5, 2, ".5"},
      {99.99, 3, "100"},
      {123456, 3, "1E5"},
      {-123456, 3, "***"},
      {1e-15, 4, "   0"},
      {-0.7, 1, "*"},
      {0.7, 1, "1"},
      {1e300, 9, "    1E300"},
  };
  for (const Case& c : cases) {
    // Checks the table itself: an expected text of the wrong length would otherwise look like a
    // formatter error.
    ASSERT_EQ(std::string(c.want).size(), static_cast<size_t>(c.w)) << c.want;
    EXPECT_EQ(num(c.v, c.w), c.want) << c.v << " in " << c.w;
  }
}

TEST_F(PrintFormat, DecimalsFallBackToBestWhenTheyDoNotFit) {
  EXPECT_EQ(num(3.14159, 8, 2), "    3.14");
  EXPECT_EQ(num(2, 6, 0), "     2");
  EXPECT_EQ(num(-0.001, 6, 2), "  0.00");
  // With two decimals this is 123456.79, nine columns for a field of eight, so BEST takes over and
  // keeps one decimal. A value that rounds to zero, as -0.001 above, loses its sign.
  EXPECT_EQ(num(123456.789, 8, 2), "123456.8");
  EXPECT_EQ(num(1e20, 8, 2), "    1E20");
}

TEST_F(PrintFormat, NamedFormats) {
  EXPECT_EQ(num(3.14159, 12, 0, HK_FMT_BEST), "     3.14159");
  // Decimals of 0 do not mean none under E: the number of digits comes from the width, here five
  // decimals in twelve columns. With 2, as in the next line, exactly two are shown.
  EXPECT_EQ(num(123.456, 12, 0, HK_FMT_E), " 1.23456E+02");
  EXPECT_EQ(num(-0.5, 10, 2, HK_FMT_E), " -5.00E-01");
  EXPECT_EQ(num(2.5, 6, 1, HK_FMT_FIXED), "   2.5");
}

TEST_F(PrintFormat, MissingValues) {
  EXPECT_EQ(num(zmissdot(), 4), "   .");
  EXPECT_EQ(num(std::bit_cast<double>(MISSING_UNDERSCORE_BITS), 4), "  ._");
  EXPECT_EQ(num(std::bit_cast<double>(zmissletterbits('A')), 4), "  .A");
  EXPECT_EQ(num(std::bit_cast<double>(zmissletterbits('Z')), 4, 2), "  .Z");
  // One column has no room for the letter, so just the dot remains. Decimals, as in the .Z case
  // above, have no effect on a missing value.
  EXPECT_EQ(num(std::bit_cast<double>(zmissletterbits('Q')), 1), ".");
  // Infinity times zero is a NaN that is none of the missing patterns. It prints as a plain dot,
  // and so does infinity, even under a named format.
  EXPECT_EQ(num(1.0 / 0.0 * 0.0, 3), "  .");
  EXPECT_EQ(num(1.0 / 0.0, 3, 2, HK_FMT_E), "  .");
}

TEST_F(PrintFormat, RefusesFieldsWithoutRoom) {
  char out[4];
  // A width of zero is reported by a negative result, not by an empty field.
  EXPECT_LT(hkFormatApplyNum(1, 0, 99, nullptr, out), 0);
  EXPECT_LT(hkFormatApplyChar("ab", 2, nullptr, out, 0), 0);
}

TEST_F(PrintFormat, CharacterFields) {
  char out[8];
  ASSERT_EQ(hkFormatApplyChar("abc", 3, nullptr, out, 5), 0);
  EXPECT_EQ(std::string(out, 5), "abc  ");
  ASSERT_EQ(hkFormatApplyChar("abcdef", 6, nullptr, out, 4), 0);
  EXPECT_EQ(std::string(out, 4), "abcd");
  // A cut never splits a UTF-8 character: its bytes give way to blanks.
  uint32_t text = HK_FMT_CHAR;
  // The last character takes two bytes and only one would fit in four columns. Below, two
  // characters of three bytes meet five columns, so the second gives way to two blanks.
  ASSERT_EQ(hkFormatApplyChar("Jos\xc3\xa9", 5, &text, out, 4), 0);
  EXPECT_EQ(std::string(out, 4), "Jos ");
  ASSERT_EQ(hkFormatApplyChar("\xe5\xb1\xb1\xe7\x94\xb0", 6, &text, out, 5), 0);
  EXPECT_EQ(std::string(out, 5), "\xe5\xb1\xb1  ");
  uint32_t hex = HK_FMT_HEX;
  ASSERT_EQ(hkFormatApplyChar("A\x0f ", 3, &hex, out, 6), 0);
  EXPECT_EQ(std::string(out, 6), "410F20");
  // Hex takes two columns per byte; an odd column left over is blank.
  ASSERT_EQ(hkFormatApplyChar("AB", 2, &hex, out, 5), 0);
  EXPECT_EQ(std::string(out, 5), "4142 ");
}

TEST_F(PrintFormat, RegistryAnswersFormatLookups) {
  HkFormatLimits lim{};
  int32_t code = 0;
  // A lookup ignores letter case and trailing blanks, so a padded 32-byte name and the bare "$HEX"
  // below both work. Unknown and all-blank names give a negative result.
  ASSERT_EQ(hkNameLookup(nullptr, "best                            ", 32, 'F', &lim, &code), 0);
  EXPECT_EQ(code, HK_FMT_BEST);
  EXPECT_EQ(lim.least, 1);
  EXPECT_EQ(lim.largest, 32);
  EXPECT_EQ(lim.deflt, 12);
  ASSERT_EQ(hkNameLookup(nullptr, "$HEX", 4, 'F', &lim, &code), 0);
  EXPECT_EQ(code, HK_FMT_HEX);
  EXPECT_LT(hkNameLookup(nullptr, "NOSUCH", 6, 'F', &lim, &code), 0);
  EXPECT_LT(hkNameLookup(nullptr, "        ", 8, 'F', &lim, &code), 0);
}

TEST_F(PrintFormat, SnprintfCutsAndReportsTheWholeLength) {
  char buf[8];
  EXPECT_EQ(hkSnprintf(buf, sizeof buf, "%g", 2.5), 3);
  EXPECT_STREQ(buf, "2.5");
  // The result is the length of the whole text, 7 for "12 rows", although just three characters
  // and the terminator fit in four bytes. A result not below the buffer size thus means a cut.
  EXPECT_EQ(hkSnprintf(buf, 4, "%d rows", 12), 7);
  EXPECT_STREQ(buf, "12 ");
  // %b takes two arguments, a length and a pointer, and copies that many bytes.
  EXPECT_EQ(hkSnprintf(buf, sizeof buf, "%b", 3, "abcdef"), 3);
  EXPECT_STREQ(buf, "abc");
}

}  // namespace
