// zranuni and zrannor; zlgamma, zstirling, zlog1p, zlogbeta, zlogchoose
// and zlmvgamma against the C library's log gamma and exact values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "support/numeric/zmissing.h"
#include "support/numeric/zrandom.h"
#include "support/numeric/zlgamma.h"

namespace {

// The modulus 2^31 - 1 is held in 64 bits because the long run multiplies before it reduces: both
// factors are below 2^31, so the product stays below 2^62 and cannot wrap.
constexpr uint64_t kModulus = 2147483647u;

// Comparing bit patterns tells 0.0 from -0.0 and lets a NaN equal itself, which == on doubles does
// not.
uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

TEST(RanUni, LehmerSequenceExact) {
  struct Case {
    uint32_t seed, next;
  };
  // Seed 1 yields the multiplier itself, and 2147483646 yields the modulus minus the multiplier,
  // 2147483647 - 397204094 = 1750279553. Zero is a fixed point, so it gives 0 for ever.
  const Case cases[] = {
      {1u, 397204094u},
      {2147483646u, 1750279553u},  // -1 modulo the prime
      {100988u, 2559u},            // the folded sum passes the modulus
      {0u, 0u},
  };
  for (const Case& c : cases) {
    uint32_t s = c.seed;
    double u = zranuni(&s);
    EXPECT_EQ(s, c.next) << c.seed;
    EXPECT_EQ(u, c.next / 2147483647.0);
  }
  // A long run against seed * 397204094 mod (2^31 - 1) in exact integers.
  uint32_t s = 12345u;
  uint64_t want = 12345u;
  for (int i = 0; i < 200000; ++i) {
    want = want * 397204094u % kModulus;
    double u = zranuni(&s);
    ASSERT_EQ(s, want) << "step " << i;
    // The modulus is prime and the seed is not 0, so the state never reaches 0 or the modulus and
    // u stays strictly inside (0, 1).
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(RanNor, TwoDrawsPerDeviate) {
  uint32_t a = 987654u;
  uint32_t b = 987654u;
  double sum = 0.0;
  double squares = 0.0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    double z = zrannor(&a);
    // The second seed replays the stream by hand. Equality after each pass shows that a deviate
    // takes exactly two uniforms, whatever their values.
    zranuni(&b);
    zranuni(&b);
    ASSERT_EQ(a, b);
    sum += z;
    squares += z * z;
  }
  // With 200000 draws the standard error of the mean is about 0.0022 and that of the mean square
  // about 0.0032. The seed is fixed, so the outcome is repeatable.
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(squares / n, 1.0, 0.01);
}

TEST(LogGamma, ExactPoints) {
  struct Case {
    double x;
    double want;
  };
  const double dblMin = 2.2250738585072014e-308;
  // Zero, negative numbers, the smallest normal double and its next neighbour all give the refusal
  // value -99.0; the check after the loop shows that two steps above the smallest normal is
  // accepted.
  const Case cases[] = {
      {1.0, 0.0},
      {2.0, 0.0},
      {std::nextafter(1.0, 0.0), 0.0},  // within half a unit of 1
      {0.5, std::log(2.0) - 0.12078223763524522},
      {0.0, -99.0},
      {-3.5, -99.0},
      {dblMin, -99.0},
      {std::nextafter(dblMin, 1.0), -99.0},
  };
  for (const Case& c : cases) EXPECT_EQ(bitsOf(zlgamma(c.x)), bitsOf(c.want)) << c.x;
  EXPECT_NE(zlgamma(std::nextafter(std::nextafter(dblMin, 1.0), 1.0)), -99.0);
}

// Relative 1e-13 against the C library, absolute 1e-13 near 1 and 2 where
// log gamma passes through 0.
TEST(LogGamma, AgreesWithTheCLibrary) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> logx(std::log(1e-300), std::log(1e7));
  std::uniform_real_distribution<double> nearZeros(0.5, 2.5);
  for (int i = 0; i < 200000; ++i) {
    double x = i % 4 == 0 ? nearZeros(gen) : std::exp(logx(gen));
    // The reference is computed in long double and rounded once to double, so its own error is
    // small beside the tolerance.
    double want = static_cast<double>(lgammal(static_cast<long double>(x)));
    bool nearZero = std::fabs(x - 1.0) < 0.5 || std::fabs(x - 2.0) < 0.5;
    double tol = nearZero ? 1e-13 : 1e-13 * std::fabs(want);
    ASSERT_NEAR(zlgamma(x), want, tol) << x;
  }
  // Either side of the switch to the Stirling form.
  for (double x : {14.9, 15.0, 15.5, 100.25}) EXPECT_NEAR(zlgamma(x), std::lgamma(x), 1e-13 * std::lgamma(x));
  EXPECT_NEAR(zstirling(20.0), std::lgamma(20.0) - (19.5 * std::log(20.0) - 20.0 + 0.9189385332046728),
              1e-15);
}

TEST(Log1p, SeriesAndLogarithm) {
  // For 1e-10 a plain log(1 + x) would lose about half the digits when the sum is rounded, and for
  // -1e-300 it would give 0; the relative tolerance catches both.
  for (double x : {0.03125, -0.03125, 0.0313, 1e-10, -1e-300, 0.5, -0.9, 3.0}) {
    EXPECT_NEAR(zlog1p(x), std::log1p(x), 5e-15 * std::fabs(std::log1p(x))) << x;
  }
  EXPECT_EQ(zlog1p(0.0), 0.0);
}

TEST(LogBeta, AgreesWithTheCLibrary) {
  EXPECT_EQ(zlogbeta(1.0, 1.0), 0.0);
  for (auto [a, b] : {std::pair{0.0, 1.0}, {1.0, 0.0}, {-2.0, 3.0}, {3.0, -1e-300}}) {
    // A zero or negative argument in either position gives +99.0, the opposite sign to the refusal
    // value of zlgamma.
    EXPECT_EQ(zlogbeta(a, b), 99.0) << a << "," << b;
  }
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> logv(std::log(1e-3), std::log(2000.0));
  for (int i = 0; i < 100000; ++i) {
    double a = std::exp(logv(gen));
    double b = std::exp(logv(gen));
    // The cast makes a + b a long double sum, so the reference is not spoiled by rounding the sum
    // to double first.
    long double want = lgammal(a) + lgammal(b) - lgammal(static_cast<long double>(a) + b);
    double w = static_cast<double>(want);
    ASSERT_NEAR(zlogbeta(a, b), w, 1e-13 * std::fmax(1.0, std::fabs(w))) << a << "," << b;
  }
  // The large-argument form, and symmetry of the argument order.
  EXPECT_NEAR(zlogbeta(20.0, 2.0), -std::log(420.0), 1e-13);
  // Swapping the arguments must give an equal result, with no tolerance. The value itself is B(20,
  // 2) = 1 / (20 * 21) = 1 / 420.
  EXPECT_EQ(zlogbeta(2.0, 20.0), zlogbeta(20.0, 2.0));
}

TEST(LogChoose, CountsAndRefusals) {
  struct Case {
    int32_t n, k;
    int32_t rc;
    double want;  // C(n, k)
  };
  // The refusals are a negative n, k above n and a negative k. In the last case n - k is
  // -2147483652, which does not fit 32 bits.
  const Case cases[] = {
      {5, 2, 0, 10.0},       {5, 3, 0, 10.0},   {5, 0, 0, 1.0},         {5, 5, 0, 1.0},
      {1, 1, 0, 1.0},        {0, 0, 0, 1.0},    {52, 5, 0, 2598960.0},  {60, 30, 0, 1.1826458156486142e17},
      {-1, 0, 1, 0.0},       {4, 5, 1, 0.0},    {4, -1, 1, 0.0},        {-5, 2147483647, 1, 0.0},
  };
  for (const Case& c : cases) {
    double out = -1.0;
    ASSERT_EQ(zlogchoose(c.n, c.k, &out), c.rc) << c.n << "," << c.k;
    if (c.rc == 0) {
      EXPECT_NEAR(out, std::log(c.want), 1e-13 * std::fmax(1.0, std::log(c.want))) << c.n << "," << c.k;
    } else {
      // A refused call leaves the output as it was, unlike zlmvgamma, which stores the missing
      // value.
      EXPECT_EQ(out, -1.0);
    }
  }
}

TEST(LogMvGamma, SumOfLogGammas) {
  for (int32_t p : {1, 2, 3, 6}) {
    for (double x : {3.0, 4.75, 20.5}) {
      // The definition: p(p - 1)/4 * log(pi) plus log gamma at x, x - 1/2, x - 1 and so on. For p
      // = 3 and x = 3 the terms are taken at 3, 2.5 and 2.
      double want = p * (p - 1) * std::log(M_PI) / 4.0;
      for (int32_t j = 1; j <= p; ++j) want += std::lgamma(x + (1.0 - j) / 2.0);
      double out = 0.0;
      ASSERT_EQ(zlmvgamma(x, p, &out), 0);
      EXPECT_NEAR(out, want, 1e-12 * std::fmax(1.0, std::fabs(want))) << x << "," << p;
    }
  }
  struct Bad {
    double x;
    int32_t p;
  };
  // With x = 1 and p = 3 the last term falls at 1 - 1 = 0, so x must exceed (p - 1) / 2. The value
  // 1e-310 is positive but below the smallest normal double.
  for (Bad b : {Bad{1.0, 3}, Bad{2.0, 0}, Bad{-1.0, 1}, Bad{1e-310, 1}}) {
    double out = 0.0;
    EXPECT_EQ(zlmvgamma(b.x, b.p, &out), 1) << b.x << "," << b.p;
    EXPECT_EQ(bitsOf(out), ZMISS_BITS);
  }
}

}  // namespace
