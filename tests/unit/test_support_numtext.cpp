// Integer-to-text conversions and the checked double-to-integer helpers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "support/zconvert.h"
#include "support/numeric/zmissing.h"
#include "support/text/znumtext.h"
#include "platform/kernel/instance.h"

namespace {

// Checks number conversions at their limits, mostly from tables that pair an input with the
// expected text, value or return code. Output buffers are filled with # beforehand and integer
// outputs are mostly preset, so the checks show both what was written and what was left alone. The
// formatting test also depends on the global zhostinstance, which it replaces for its own calls
// and restores at the end.
TEST(NumText, Itoa) {
  struct Case {
    int32_t v;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"}, {-45, "-45"}, {7, "7"}, {1000, "1000"},
      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    // The return value is the number of characters and the only sign of where the text ends;
    // INT32_MIN needs 11 of the 16.
    int32_t n = zitoa(c.v, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.want);
    EXPECT_EQ(out[n], '#') << "no terminator";
  }
}

TEST(NumText, WideText) {
  struct Case {
    uint64_t v;
    int32_t radix, upper;
    int64_t capacity;
    uint32_t rc;
    std::u16string want;
    int64_t length;
  };
  // Radix 0 and 1 fall back to decimal and 40 to hexadecimal. Capacity counts digits only, so a 0
  // fits in one unit. When the text does not fit, nothing is written but the length still tells
  // what is needed: 2 for 255 in hexadecimal. In radix 7, 35 is 5 * 7 + 0, hence 50.
  const Case cases[] = {
      {255, 16, 1, 8, 0, u"FF", 2},
      {255, 16, 0, 8, 0, u"ff", 2},
      {255, 1, 1, 8, 0, u"255", 3},
      {255, 0, 1, 8, 0, u"255", 3},
      {255, 40, 1, 8, 0, u"FF", 2},
      {255, 2, 1, 8, 0, u"11111111", 8},
      {255, 16, 1, 1, ZTEXT_BUFFER_TOO_SMALL, u"", 2},
      {0, 10, 0, 1, 0, u"0", 1},
      {0, 10, 0, 0, ZTEXT_BUFFER_TOO_SMALL, u"", 1},
      {35, 7, 0, 2, 0, u"50", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " radix " << c.radix);
    char16_t out[24];
    std::fill(std::begin(out), std::end(out), u'#');
    // Preset to an impossible length, so that a failing call must be seen to set it too.
    int64_t length = -1;
    EXPECT_EQ(zu32towtext(static_cast<uint32_t>(c.v), c.radix, c.upper, out, c.capacity, &length), c.rc);
    EXPECT_EQ(length, c.length);
    // For a failing case the expected text is empty, and the next check then requires the very
    // first unit to be untouched.
    EXPECT_EQ(std::u16string(out, c.want.size()), c.want);
    EXPECT_EQ(out[c.want.size()], u'#') << "nothing more written";
  }
  char16_t out[24];
  int64_t length = 0;
  EXPECT_EQ(zu64towtext(UINT64_MAX, 10, 0, out, 24, &length), 0u);
  EXPECT_EQ(std::u16string(out, 20), u"18446744073709551615");
  EXPECT_EQ(length, 20);
  // A null length pointer is accepted when the caller does not want the count.
  EXPECT_EQ(zu64towtext(UINT64_MAX, 16, 1, out, 24, nullptr), 0u);
  EXPECT_EQ(std::u16string(out, 16), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(zu32towtext(UINT32_MAX, 10, 0, out, 24, &length), 0u);
  EXPECT_EQ(std::u16string(out, 10), u"4294967295");
}

TEST(NumText, Digits) {
  struct Case {
    int64_t v;
    int32_t w;
    const char* want;
  };
  // The width decides how many low digits are kept: 7 in 4 places is 0007, while 12345 in 3 places
  // loses its front and becomes 345. A zero or negative width writes nothing.
  const Case cases[] = {
      {7, 4, "0007"}, {12345, 3, "345"}, {1001, 4, "1001"}, {0, 2, "00"}, {5, 0, ""}, {5, -3, ""},
  };
  for (const Case& c : cases) {
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(zdigits(c.v, c.w, out), out);
    std::string want = c.want;
    EXPECT_EQ(std::string(out, want.size()), want);
    EXPECT_EQ(out[want.size()], '#');
  }
}

TEST(Convert, RefusesMissingInfiniteAndOutOfRange) {
  struct Case {
    double v;
    bool ok32;
    int32_t v32;
    bool ok64;
    int64_t v64;
  };
  // The missing value is itself a double, so the conversions have to recognise it apart from
  // ordinary numbers and NaN.
  const double miss = zmissval();
  const Case cases[] = {
      {0.0, true, 0, true, 0},
      {-2.9, true, -2, true, -2},
      {2.9, true, 2, true, 2},
      {2147483647.0, true, INT32_MAX, true, 2147483647},
      {2147483647.9, true, INT32_MAX, true, 2147483647},
      {2147483648.0, false, 0, true, 2147483648},
      {-2147483648.9, true, INT32_MIN, true, -2147483648},
      {-2147483649.0, false, 0, true, -2147483649},
      {9223372036854775807.0, false, 0, false, 0},  // rounds to 2^63
      {-9223372036854775808.0, false, 0, true, INT64_MIN},
      {1e300, false, 0, false, 0},
      {HUGE_VAL, false, 0, false, 0},
      {-HUGE_VAL, false, 0, false, 0},
      {miss, false, 0, false, 0},
      {std::nan(""), false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    // The preset 77 shows that a refused conversion stores 0 and does not leave the old value in
    // place.
    int32_t i32 = 77;
    int64_t i64 = 77;
    // The range applies after truncation toward zero: 2147483647.9 still gives INT32_MAX and
    // -2147483648.9 gives INT32_MIN, while 2147483648.0 is refused for 32 bits and accepted for
    // 64.
    EXPECT_EQ(zdtoi32(c.v, &i32), c.ok32);
    EXPECT_EQ(i32, c.v32);
    EXPECT_EQ(zdtoi64(c.v, &i64), c.ok64);
    EXPECT_EQ(i64, c.v64);
  }
  uint32_t u = 7;
  EXPECT_TRUE(zdtou32(4294967295.5, &u));
  EXPECT_EQ(u, UINT32_MAX);
  // Truncation brings -0.5 to 0, which is in range, whereas -1.0 stays negative and is refused.
  EXPECT_TRUE(zdtou32(-0.5, &u));
  EXPECT_EQ(u, 0u);
  EXPECT_FALSE(zdtou32(-1.0, &u));
  EXPECT_FALSE(zdtou32(4294967296.0, &u));
  EXPECT_FALSE(zdtou32(miss, &u));
}

// Formatted UTF-16 output through the instance: the host's precision, its
// count of characters written, and a buffer that holds only part of it.
TEST(NumText, WsFormat) {
  // Saved because later tests in the same process share this global.
  HkInstance* saved = zhostinstance;
  zhostinstance = hkInstanceGet();
  const std::u16string g = u"%.15g";
  char16_t out[32];
  int32_t n = zwsformat(nullptr, g.data(), static_cast<int64_t>(g.size()), out, 32, 1.0 / 3.0);
  EXPECT_EQ(std::u16string(out, static_cast<size_t>(n)), u"0.333333333333333");
  n = zwsformat(nullptr, g.data(), static_cast<int64_t>(g.size()), out, 32, 2.5);
  EXPECT_EQ(std::u16string(out, static_cast<size_t>(n)), u"2.5");
  // A context brings its own instance, while the calls with a null context rely on zhostinstance.
  ZwsContext ctx{hkInstanceGet()};
  n = zwsformat(&ctx, u"%s:%d", 5, out, 32, "ab", -7);
  EXPECT_EQ(std::u16string(out, static_cast<size_t>(n)), u"ab:-7");
  // With room for 4 units the text is cut to 0.33 and the return value is the 4 written, not the
  // 17 of the full text.
  n = zwsformat(nullptr, g.data(), static_cast<int64_t>(g.size()), out, 4, 1.0 / 3.0);
  EXPECT_EQ(std::u16string(out, static_cast<size_t>(n)), u"0.33");
  zhostinstance = nullptr;
  // With neither a context nor a global instance there is nothing to format with, and the call
  // reports this by a negative count.
  EXPECT_LT(zwsformat(nullptr, g.data(), static_cast<int64_t>(g.size()), out, 32, 1.0), 0);
  zhostinstance = saved;
}

}  // namespace
