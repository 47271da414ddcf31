// qorxdot, qorxadd and qorxmultmat: exact sums where double accumulation
// cancels, the range failures, the conversions at both ends of the double
// range, and random dot products against exact integer arithmetic.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/linalg/xmult_kernels.h"

namespace {

uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

struct Dot {
  int32_t status;
  double value;
};
Dot xdot(const std::vector<double>& x, const std::vector<double>& y) {
  Dot d{-1, 12345.0};
  d.status = qorxdot(&d.value, x.data(), y.data(), static_cast<int32_t>(x.size()), 1);
  return d;
}

TEST(XDot, CasesAtTheEdges) {
  struct Case {
    std::vector<double> x, y;
    int32_t status;
    double want;  // compared bit for bit
  };
  const double t = std::ldexp(1.0, 1000);
  const Case cases[] = {
      {{1e20, 1, -1e20}, {1, 1, 1}, 0, 1.0},  // double accumulation gives 0
      {{1, 2}, {3, 4}, 0, 11.0},
      {{1.0}, {1.0}, 0, 1.0},
      {{0, 0, 0}, {1, 2, 3}, 0, -0.0},  // an exact zero converts to negative zero
      {{3, -3}, {2, 2}, 0, -0.0},
      {{}, {}, 0, -0.0},
      // One term below the range joins a zero sum untested and converts to 0;
      // a second fails in the addition.
      {{1e-300}, {1e-300}, 0, 0.0},
      {{1e-300, 1e-300}, {1e-300, 1e-300}, 1, DBL_MAX},
      {{1e-300, -1e-300}, {1e-300, 1e-300}, 0, -0.0},  // cancels exactly: in range
      {{1e-300}, {1e-10}, 0, 0.0},  // below 2^-1022: 0
      // The largest sums convert; the next ones fail with the sum's sign.
      {{DBL_MAX}, {1.0}, 0, DBL_MAX},
      {{DBL_MAX / 2, DBL_MAX / 2}, {1, 1}, 0, DBL_MAX},
      {{-DBL_MAX}, {1.0}, 0, -DBL_MAX},
      {{1e308, 1e308}, {10, 10}, 1, DBL_MAX},
      {{-1e308}, {1e10}, 1, -DBL_MAX},
      {{1e308}, {-1e308}, 1, -DBL_MAX},
      // Denormals convert exactly.
      {{4.9406564584124654e-324}, {t}, 0, std::ldexp(1.0, -74)},
      {{3 * 4.9406564584124654e-324, 1.0}, {-t, 0.0}, 0, -3 * std::ldexp(1.0, -74)},
  };
  for (const Case& c : cases) {
    Dot d = xdot(c.x, c.y);
    EXPECT_EQ(d.status, c.status) << (c.x.empty() ? 0.0 : c.x[0]);
    EXPECT_EQ(bitsOf(d.value), bitsOf(c.want)) << d.value << " vs " << c.want;
  }
  // The column of a row-major matrix, by stride.
  const std::vector<double> b = {1, 100, 2, 200, 3, 300};
  const std::vector<double> row = {1, 1, 1};
  double out = 0.0;
  EXPECT_EQ(qorxdot(&out, row.data(), b.data() + 1, 3, 2), 0);
  EXPECT_EQ(out, 600.0);
}

XPrecNum number(int16_t sign, std::initializer_list<uint16_t> digits, int16_t exp) {
  XPrecNum v = {};
  v.sign = sign;
  int i = 0;
  for (uint16_t d : digits) v.digit[i++] = d;
  v.exp = exp;
  return v;
}

bool sameNumber(const XPrecNum& a, const XPrecNum& b) {
  if (a.sign != b.sign || a.exp != b.exp) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.digit[i] != b.digit[i]) return false;
  }
  return true;
}

// Digits shifted past the eighth are dropped, not rounded; borrows run
// through every digit; leaving the exponent range gives zero and the flag.
TEST(XAdd, TruncationBorrowAndRange) {
  XDotState state = {};
  XPrecNum one = number(1, {1}, 1);
  XPrecNum r;
  XPrecNum small = number(1, {32767, 32767}, -6);
  qorxadd(&r, &one, &small, &state);
  EXPECT_TRUE(sameNumber(r, number(1, {1, 0, 0, 0, 0, 0, 0, 32767}, 1)));
  XPrecNum below = number(-1, {1}, -6);  // subtract 32768^-7
  qorxadd(&r, &one, &below, &state);
  EXPECT_TRUE(sameNumber(r, number(1, {32767, 32767, 32767, 32767, 32767, 32767, 32767}, 0)));
  XPrecNum negligible = number(1, {5}, -7);
  XPrecNum minusOne = number(-1, {1}, 1);
  qorxadd(&r, &minusOne, &negligible, &state);
  EXPECT_TRUE(sameNumber(r, minusOne));
  XPrecNum same = number(-1, {1}, 1);
  qorxadd(&r, &one, &same, &state);
  EXPECT_TRUE(sameNumber(r, XPrecNum{}));
  EXPECT_EQ(state.error, 0);

  XPrecNum top = number(1, {32767}, 99);
  qorxadd(&r, &top, &top, &state);
  EXPECT_TRUE(sameNumber(r, XPrecNum{}));
  EXPECT_EQ(state.error, 1);
}

// Correctly rounded double of a signed 128-bit integer.
double roundedOf(__int128 v) {
  bool negative = v < 0;
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  int shift = 0;
  while ((u >> 64) != 0) {
    u = (u >> 1) | (u & 1);  // keep a sticky bit below the 53 kept
    ++shift;
  }
  double d = std::ldexp(static_cast<double>(static_cast<uint64_t>(u)), shift);
  return negative ? -d : d;
}

// Terms of at most 40 significant bits whose magnitudes span less than 2^60:
// their exact sum fits the format, so the result is the exact sum rounded
// once more at the end.
TEST(XDot, AgreesWithExactArithmetic) {
  std::mt19937_64 gen(2024);
  std::uniform_int_distribution<int64_t> mantissa(-(int64_t{1} << 20) + 1, (int64_t{1} << 20) - 1);
  std::uniform_int_distribution<int> base(-900, 900);
  std::uniform_int_distribution<int> spread(0, 19);
  std::uniform_int_distribution<int> length(1, 12);
  for (int trial = 0; trial < 20000; ++trial) {
    const int low = base(gen);
    const int n = length(gen);
    std::vector<double> x(n), y(n);
    __int128 exact = 0;  // in units of 2^(low - 20)
    for (int i = 0; i < n; ++i) {
      int64_t a = mantissa(gen);
      int64_t b = mantissa(gen);
      int px = spread(gen);
      int py = spread(gen) + (trial % 3 == 0 ? 0 : spread(gen));  // up to 2^58 apart
      x[i] = std::ldexp(static_cast<double>(a), low / 2 + px);
      y[i] = std::ldexp(static_cast<double>(b), low - low / 2 + py - 20);
      exact += static_cast<__int128>(a) * b * (static_cast<__int128>(1) << (px + py));
    }
    double want = std::ldexp(roundedOf(exact), low - 20);
    Dot d = xdot(x, y);
    ASSERT_EQ(d.status, 0);
    if (exact == 0) {
      ASSERT_EQ(bitsOf(d.value), bitsOf(-0.0));
      continue;
    }
    // A sum that a double holds comes out exactly; otherwise the last
    // additions of the conversion round in double, by one unit at most.
    unsigned __int128 odd = exact < 0 ? -static_cast<unsigned __int128>(exact) : exact;
    while ((odd & 1) == 0) odd >>= 1;
    if ((odd >> 53) == 0) {
      ASSERT_EQ(d.value, want) << trial;
    } else {
      double ulp = std::fabs(std::nextafter(want, 0.0) - want);
      ASSERT_LE(std::fabs(d.value - want), ulp) << trial;
    }
  }
}

TEST(XMultMat, ProductAndStopAtFailure) {
  const std::vector<double> a = {1, 2, 3, 4, 5, 6};          // 2 x 3
  const std::vector<double> b = {7, 8, 9, 10, 11, 12};       // 3 x 2
  std::vector<double> c(4, -1.0);
  ASSERT_EQ(qorxmultmat(c.data(), a.data(), b.data(), 2, 3, 2), 0);
  EXPECT_EQ(c, (std::vector<double>{58, 64, 139, 154}));

  const std::vector<double> big = {1, 1e308, 1, 1};        // 2 x 2
  const std::vector<double> ten = {1, 1, 1, 10};           // element (0, 1) overflows
  std::fill(c.begin(), c.end(), -1.0);
  EXPECT_EQ(qorxmultmat(c.data(), big.data(), ten.data(), 2, 2, 2), 1);
  EXPECT_EQ(c[0], 1.0 + 1e308);
  EXPECT_EQ(c[1], DBL_MAX);
  EXPECT_EQ(c[2], -1.0);  // not reached
}

}  // namespace
