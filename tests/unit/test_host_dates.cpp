// DATE, TIME and DATETIME through hkFormatApplyNum against the texts R's
// as.Date and as.POSIXct give (origin 1960-01-01; refs/dates.R writes them).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/hkformat.h"
#include "host/hkmodule.h"
#include "host_fixture.h"
#include "support/numeric/zmissing.h"

namespace {

using HostDates = HostStep;

// The buffer starts as w '#' characters, so a column the formatter leaves unwritten stays visible
// and fails the comparison. The result is exactly w characters long, blanks included.
std::string apply(double v, int32_t w, int32_t d, uint32_t code) {
  std::string out(static_cast<size_t>(w), '#');
  EXPECT_EQ(hkFormatApplyNum(v, w, d, &code, out.data()), 0);
  return out;
}

TEST_F(HostDates, TextsAgreeWithR) {
  std::ifstream in(QOR_SOURCE_DIR "/tests/unit/refs/dates.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind, value, width, decimals, text;
    std::getline(f, kind, '\t');
    std::getline(f, value, '\t');
    std::getline(f, width, '\t');
    std::getline(f, decimals, '\t');
    std::getline(f, text, '\t');
    uint32_t code = kind == "DATE" ? HK_FMT_DATE : kind == "TIME" ? HK_FMT_TIME : HK_FMT_DATETIME;
    int32_t w = std::stoi(width);
    // The expected text is right-aligned: 7 characters in a width of 9 get 2 blanks in front. No
    // text may be longer than its width, because the unsigned subtraction would wrap.
    std::string want = std::string(static_cast<size_t>(w) - text.size(), ' ') + text;
    EXPECT_EQ(apply(std::stod(value), w, std::stoi(decimals), code), want) << line;
    ++n;
  }
  // Without the count an empty or shortened reference file would pass, as the loop would compare
  // too little. It changes with the number of rows.
  EXPECT_EQ(n, 90);
}

TEST_F(HostDates, HoursPastADayNegativeTimesMissingValuesAndNarrowFields) {
  EXPECT_EQ(apply(90000, 8, 0, HK_FMT_TIME), "25:00:00");
  EXPECT_EQ(apply(360000, 9, 0, HK_FMT_TIME), "100:00:00");
  EXPECT_EQ(apply(-61, 9, 0, HK_FMT_TIME), "-00:01:01");
  // 3661 seconds are 01:01:01. Two columns have room for the hour alone, which is right-aligned
  // without its zero.
  EXPECT_EQ(apply(3661, 2, 0, HK_FMT_TIME), " 1");
  EXPECT_EQ(apply(zmissval(), 9, 0, HK_FMT_DATE), "        .");
  EXPECT_EQ(apply(zmissingfor('B'), 7, 0, HK_FMT_DATE), "     .B");
  EXPECT_EQ(apply(1e12, 9, 0, HK_FMT_DATE), "*********");  // beyond year 9999
  EXPECT_EQ(apply(0, 4, 0, HK_FMT_DATE), "****");
  int32_t code = 0;
  int16_t limits[3] = {};
  ASSERT_EQ(hkNameLookup(nullptr, "datetime", 8, 'F', limits, &code), 0);
  EXPECT_EQ(code, static_cast<int32_t>(HK_FMT_DATETIME));
  EXPECT_EQ(limits[2], 16);
}

}  // namespace
