// zexp, zpow, zpowerr, zfrexp, zldexp and zmissingfor: special values, the
// overflow limits, the raised exceptions and accuracy sweeps.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>

#include "host/hkfpe.h"
#include "platform/kernel/components.h"
#include "support/numeric/zmissing.h"
#include "support/numeric/zpow.h"

namespace {

// Runs the numeric functions over tables of arguments with expected results, and over random
// arguments compared with the C++ library. PowTest installs a host block whose raise slot leads to
// recordRaise; that function only notes the code and returns, so the function under test carries
// on and delivers its fallback result. A table loop calls the function, checks the value with
// expectValue and then calls expectRaised, which clears the shared raise count for the next row.
// The sweeps instead check once, at their end, that the count is still zero.
constexpr double kInf = HUGE_VAL;
constexpr uint32_t OVF = HK_EXC_FLT_OVERFLOW;
constexpr uint32_t DOM = HK_EXC_DOMAIN;

// Codes raised since the fixture started (at most a few per case).
uint32_t raisedCodes[8];
int raisedCount = 0;

// Codes past the eighth are counted but not stored, so the count stays exact without writing
// beyond the array.
void recordRaise(uint32_t code, uint32_t, uint32_t, const uint64_t*) {
  if (raisedCount < 8) raisedCodes[raisedCount] = code;
  ++raisedCount;
}

uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

// Distance in units in the last place between two finite doubles.
uint64_t ulpDistance(double a, double b) {
  // Negative doubles have the sign bit set and their integer pattern grows with magnitude, so it
  // is mirrored around zero. Both zeros map to 0 and the smallest negative subnormal to -1, which
  // puts it 2 units from the smallest positive one.
  auto key = [](double v) {
    int64_t i = std::bit_cast<int64_t>(v);
    return i < 0 ? INT64_MIN - i : i;  // monotonic over the doubles
  };
  int64_t d = key(a) - key(b);
  return static_cast<uint64_t>(d < 0 ? -d : d);
}

class PowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHost_ = zhostblock;
    zhostblock = hkHostBlock();
    hkSlotSet<HkRaiseExceptionFn>(HK_KERNEL, HK_SLOT_RAISE_EXCEPTION, &recordRaise);
    // The count is a global and outlives each test, so every test has to start it again.
    raisedCount = 0;
  }
  void TearDown() override {
    hkSlotSetRaw(HK_KERNEL, HK_SLOT_RAISE_EXCEPTION, nullptr);
    zhostblock = savedHost_;
  }

  // Expects exactly one raise of `code`, or none when code is 0.
  static void expectRaised(uint32_t code) {
    if (code == 0) {
      EXPECT_EQ(raisedCount, 0);
    } else {
      // Stops here on a wrong count, because with no raise raisedCodes[0] would hold a code from
      // an earlier case.
      ASSERT_EQ(raisedCount, 1);
      EXPECT_EQ(raisedCodes[0], code);
    }
    raisedCount = 0;
  }

 private:
  HostBlock* savedHost_ = nullptr;
};

// Compares a result with the expectation: bit-exact unless ulps > 0.
void expectValue(double got, double want, uint64_t ulps) {
  // Any NaN satisfies an expected NaN; sign and payload are not compared. Infinities and zeros go
  // by bits even when a tolerance is given, so -0.0 does not pass for 0.0.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else if (ulps == 0 || std::isinf(want) || want == 0.0) {
    EXPECT_EQ(bitsOf(got), bitsOf(want)) << got << " vs " << want;
  } else {
    EXPECT_LE(ulpDistance(got, want), ulps) << got << " vs " << want;
  }
}

struct PowCase {
  double x, y, want;
  uint32_t raised;
  uint64_t ulps;  // 0: exact
};

// Overflow and domain errors both give DBL_MAX once the raise returns, whatever the sign of the
// base; only the code tells them apart. Zero to a negative power gives 0.0 and raises nothing.
TEST_F(PowTest, PowCases) {
  const double nan = std::nan("");
  const PowCase cases[] = {
      // zero base
      {0.0, 0.0, 1.0, 0, 0},
      {0.0, -1.0, 0.0, 0, 0},
      {0.0, 2.5, 0.0, 0, 0},
      {0.0, nan, 0.0, 0, 0},
      // integer exponents by repeated squaring
      {-2.0, 3.0, -8.0, 0, 0},
      {2.0, -2.0, 0.25, 0, 0},
      {-2.0, -3.0, -0.125, 0, 0},
      {7.0, 0.0, 1.0, 0, 0},
      {2.0, 1023.0, 0x1p1023, 0, 0},
      {2.0, -1074.0, 0x1p-1074, 0, 0},
      {1e200, 1.0, 1e200, 0, 0},
      {-kInf, 3.0, -kInf, 0, 0},
      {10.0, 400.0, DBL_MAX, OVF, 0},
      {2.0, 1024.0, DBL_MAX, OVF, 0},
      {1e-310, -1.0, DBL_MAX, OVF, 0},
      // negative bases with non-integer or out-of-range exponents
      {-8.0, 1.0 / 3.0, DBL_MAX, DOM, 0},
      {-1.0, 0.5, DBL_MAX, DOM, 0},
      {-2.0, 3e9, DBL_MAX, DOM, 0},
      {-2.0, -kInf, DBL_MAX, DOM, 0},
      // the general path and its special cases
      {2.0, 0.5, std::sqrt(2.0), 0, 0},
      {1.0, 0.3, 1.0, 0, 0},
      {kInf, 0.5, kInf, 0, 0},
      {kInf, -0.5, 0.0, 0, 0},
      {4.0, 2.5, 32.0, 0, 1},
      {2.0, 1023.5, std::pow(2.0, 1023.5), 0, 1},
      {2.0, 1024.5, DBL_MAX, OVF, 0},
      {10.0, 308.5, DBL_MAX, OVF, 0},
      {10.0, -400.5, 0.0, 0, 0},
      {0x1p-1060, 0.5, 0x1p-530, 0, 0},
      {3e-320, 0.75, std::pow(3e-320, 0.75), 0, 1},
      {2.0, nan, nan, 0, 0},
      // exponents beyond the 32-bit range through log and zexp
      {2.0, 3e9, DBL_MAX, OVF, 0},
      {0.5, 3e9, 0.0, 0, 0},
      {kInf, kInf, DBL_MAX, OVF, 0},
      {1.0000001, 3e9, std::pow(1.0000001, 3e9), 0, 1000},
  };
  for (const PowCase& c : cases) {
    // The comparisons fail inside shared helpers, so the trace is what names the row.
    SCOPED_TRACE(testing::Message() << "zpow(" << c.x << ", " << c.y << ")");
    expectValue(zpow(c.x, c.y), c.want, c.ulps);
    expectRaised(c.raised);
  }
}

TEST_F(PowTest, ExpCases) {
  struct ExpCase {
    double x, want;
    uint32_t raised;
    uint64_t ulps;
  };
  // Unlike zpow, zexp answers overflow with infinity. At the low end -708.39 still gives a normal
  // number, while for -709 the true value, about 1.2e-308, would be subnormal and the expected
  // result is 0.0.
  const ExpCase cases[] = {
      {0.0, 1.0, 0, 0},
      {1e-21, 1.0, 0, 0},
      {-1e-21, 1.0, 0, 0},
      {1.0, 2.718281828459045, 0, 1},
      {-1.0, std::exp(-1.0), 0, 1},
      {709.78, std::exp(709.78), 0, 2},
      {-708.39, std::exp(-708.39), 0, 2},
      {-709.0, 0.0, 0, 0},
      {-kInf, 0.0, 0, 0},
      {709.79, kInf, OVF, 0},
      {kInf, kInf, OVF, 0},
      // Between 1024 ln 2 and the argument limit the scaling overflows.
      {709.782712893386, kInf, OVF, 0},
  };
  for (const ExpCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "zexp(" << c.x << ")");
    expectValue(zexp(c.x), c.want, c.ulps);
    expectRaised(c.raised);
  }
  // A missing value passes through unchanged.
  EXPECT_EQ(bitsOf(zexp(zmissval())), ZMISS_BITS);
}

TEST_F(PowTest, PowErrCases) {
  // In these rows err is 1 for overflow, 2 for a negative base with a fractional exponent and 3
  // for a zero base with an exponent of zero or less. Underflow is no error: 0.5 to the power
  // 1e200 gives 0.0 with err 0. Zero to the power zero fails here, though zpow returns 1.0 for it.
  // As a double 1e200 is an even integer, so -1 to that power is 1.
  struct PowErrCase {
    double x, y, want;
    int32_t err;
  };
  const double miss = zmissval();
  const PowErrCase cases[] = {
      {0.0, -1.0, miss, 3},
      {0.0, 0.0, miss, 3},
      {0.0, 2.0, 0.0, 0},
      {5.0, 1.0, 5.0, 0},
      {5.0, 0.0, 1.0, 0},
      {-2.0, 0.5, miss, 2},
      {-8.0, 1.0 / 3.0, miss, 2},
      {10.0, 400.0, miss, 1},
      {10.0, 309.0, miss, 1},
      {1e-5, -72.0, miss, 1},
      {2.0, 1e200, miss, 1},
      {0.5, -1e200, miss, 1},
      {0.5, 1e200, 0.0, 0},
      {-2.0, 3.0, -8.0, 0},
      {2.0, -2.0, 0.25, 0},
      {-2.0, -3.0, -0.125, 0},
      {-1.0, 7.0, -1.0, 0},
      {-1.0, 1e200, 1.0, 0},
      {1.0, -1e200, 1.0, 0},
      {2.0, 0.5, std::sqrt(2.0), 0},
      {-3.0, 41.0, -std::pow(3.0, 41.0), 0},
  };
  for (const PowErrCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "zpowerr(" << c.x << ", " << c.y << ")");
    // Starts at a value no row expects, so a success that leaves err unwritten is noticed.
    int32_t err = -1;
    double got = zpowerr(c.x, c.y, &err);
    EXPECT_EQ(err, c.err);
    expectValue(got, c.want, c.err == 0 ? 2 : 0);
  }
  // Large exponents near the limit: accurate, and never an exception.
  int32_t err = -1;
  EXPECT_LE(ulpDistance(zpowerr(10.0, 308.0, &err), 1e308), 8u);
  EXPECT_EQ(err, 0);
  // The loop above does not look at the count, so this check covers its rows as well.
  EXPECT_EQ(raisedCount, 0);
}

TEST_F(PowTest, CallerOverflowFlagIsKept) {
  std::feclearexcept(FE_OVERFLOW);
  EXPECT_EQ(zpow(10.0, 400.0), DBL_MAX);
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW), 0) << "the raise is the only report";
  std::feraiseexcept(FE_OVERFLOW);
  EXPECT_EQ(zpow(2.0, 0.5), std::sqrt(2.0));
  EXPECT_NE(std::fetestexcept(FE_OVERFLOW), 0) << "an earlier overflow stays visible";
  // The flag belongs to the thread's floating-point environment and would otherwise stay set for
  // later tests.
  std::feclearexcept(FE_OVERFLOW);
  raisedCount = 0;
}

// Uses no fixture, since PowTest would install a host block. The results are the same ones that
// follow a raise that returns.
TEST(PowNoHost, RaiseWithoutHostContinues) {
  HostBlock* saved = zhostblock;
  zhostblock = nullptr;
  EXPECT_EQ(zpow(10.0, 400.0), DBL_MAX);
  EXPECT_EQ(zpow(-8.0, 0.5), DBL_MAX);
  EXPECT_EQ(zexp(800.0), kInf);
  // Reached even after a failed check, because EXPECT, unlike ASSERT, does not leave the function.
  zhostblock = saved;
}

TEST_F(PowTest, FrexpLdexp) {
  struct FrexpCase {
    double x, fraction;
    int32_t e;
  };
  // A nonzero fraction has a magnitude from 0.5 up to but not including 1, so 8 splits into 0.5
  // and 4. Comparing bits keeps the two zeros apart.
  const FrexpCase frexpCases[] = {
      {8.0, 0.5, 4}, {-3.0, -0.75, 2}, {1.0, 0.5, 1}, {0.0, 0.0, 0},
      {-0.0, -0.0, 0}, {DBL_MIN, 0.5, -1021}, {DBL_MAX, std::nextafter(1.0, 0.0), 1024},
  };
  for (const FrexpCase& c : frexpCases) {
    SCOPED_TRACE(testing::Message() << "zfrexp(" << c.x << ")");
    int32_t e = 99;
    EXPECT_EQ(bitsOf(zfrexp(c.x, &e)), bitsOf(c.fraction));
    EXPECT_EQ(e, c.e);
  }

  struct LdexpCase {
    double x;
    int32_t n;
    double want;
    uint32_t raised;
  };
  // Results below the normal range become +0.0, even for a negative x and even where a subnormal
  // could hold them, as with 2 to the power -1024. A zero argument keeps its sign.
  const LdexpCase ldexpCases[] = {
      {0.5, 4, 8.0, 0},
      {-0.75, 2, -3.0, 0},
      {1.0, 1023, 0x1p1023, 0},
      {1.0, -1022, DBL_MIN, 0},
      {1.0, -1024, 0.0, 0},
      {-1.0, -2000, 0.0, 0},
      {0.0, 5, 0.0, 0},
      {-0.0, 5, -0.0, 0},
      {kInf, 3, kInf, 0},
      {-kInf, -3, -kInf, 0},
      {1.0, 1024, kInf, OVF},
      {-1.5, 2000, -kInf, OVF},  // the sign survives the overflow
  };
  for (const LdexpCase& c : ldexpCases) {
    SCOPED_TRACE(testing::Message() << "zldexp(" << c.x << ", " << c.n << ")");
    EXPECT_EQ(bitsOf(zldexp(c.x, c.n)), bitsOf(c.want));
    expectRaised(c.raised);
  }
  EXPECT_EQ(bitsOf(zldexp(zmissval(), -1)), ZMISS_BITS) << "missing values are kept";
  EXPECT_EQ(bitsOf(zldexp(zmissval(), 5)), ZMISS_BITS);

  // For normal values both agree with the library and invert each other.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-1000, 1000);
  for (int i = 0; i < 2000; ++i) {
    double x = std::ldexp(mant(gen), expo(gen));
    if (x == 0.0) continue;
    int32_t e = 0;
    int libE = 0;
    double f = zfrexp(x, &e);
    // Comparing with the library fixes the split itself; the round trip below would also accept 8
    // as 1.0 and 3.
    ASSERT_EQ(f, std::frexp(x, &libE)) << x;
    ASSERT_EQ(e, libE);
    ASSERT_EQ(zldexp(f, e), x);
  }
  EXPECT_EQ(raisedCount, 0);
}

TEST_F(PowTest, ExpAccuracySweep) {
  // The rational approximation is good to 2 ulp; 1 ulp near 0.
  std::mt19937_64 gen(11);
  // Both ends stay inside the range where the result is finite and normal, so neither the cut to
  // zero nor the overflow takes part.
  std::uniform_real_distribution<double> wide(-708.0, 709.7);
  // Only about 280 of the 200000 wide draws fall between -1 and 1, so that interval gets draws of
  // its own.
  std::uniform_real_distribution<double> narrow(-1.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    double x = wide(gen);
    ASSERT_LE(ulpDistance(zexp(x), std::exp(x)), 2u) << x;
    x = narrow(gen);
    ASSERT_LE(ulpDistance(zexp(x), std::exp(x)), 2u) << x;
  }
  EXPECT_EQ(raisedCount, 0);
}

TEST_F(PowTest, PowAccuracySweep) {
  // Positive bases over the whole range with non-integer exponents whose
  // results stay finite and normal: within 1 ulp of the library.
  std::mt19937_64 gen(13);
  std::uniform_real_distribution<double> logBase(-690.0, 690.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    double x = std::exp(logBase(gen));
    // Keeps y times ln x within 700 either way, inside the normal range of the result. For x =
    // e^350 the limit is 2. A base of exactly 1 gives an infinite limit, which the cap of 50 makes
    // usable.
    double limit = 700.0 / std::fabs(std::log(x));
    if (limit > 50.0) limit = 50.0;
    double y = (2.0 * unit(gen) - 1.0) * limit;
    if (y == std::trunc(y)) continue;
    ASSERT_LE(ulpDistance(zpow(x, y), std::pow(x, y)), 1u) << x << " ** " << y;
    ++checked;
  }
  // Guards against a sweep that passes because it skipped most of its draws.
  EXPECT_GT(checked, 100000);
  // Bases near 1, where log2 x is carried in two parts.
  for (int i = 0; i < 20000; ++i) {
    double x = 1.0 + (unit(gen) - 0.5) * 1e-6;
    // The product y ln x stays within about 2.5, so range is no issue, but an error in the
    // logarithm is multiplied by up to five million.
    double y = (unit(gen) - 0.5) * 1e7 + 0.25;
    ASSERT_LE(ulpDistance(zpow(x, y), std::pow(x, y)), 1u) << x << " ** " << y;
  }
  EXPECT_EQ(raisedCount, 0);
}

TEST(MissingFor, Letters) {
  EXPECT_EQ(bitsOf(zmissingfor('.')), ZMISS_BITS);
  EXPECT_EQ(bitsOf(zmissingfor('?')), ZMISS_BITS);
  EXPECT_EQ(bitsOf(zmissingfor(0x00E9)), ZMISS_BITS);
  EXPECT_EQ(bitsOf(zmissingfor('_')), 0xFFFFD20000000000ull);
  EXPECT_EQ(bitsOf(zmissingfor('-')), 0xFFFFD20000000000ull);
  // Letters ignore case, and the varying byte drops by one per letter: BE for A, BD for B, down to
  // A5 for Z, 25 steps later.
  EXPECT_EQ(bitsOf(zmissingfor('A')), 0xFFFFBE0000000000ull);
  EXPECT_EQ(bitsOf(zmissingfor('b')), 0xFFFFBD0000000000ull);
  EXPECT_EQ(bitsOf(zmissingfor('Z')), 0xFFFFA50000000000ull);
  EXPECT_EQ(bitsOf(zmissingfor('z')), 0xFFFFA50000000000ull);
  // The characters just before A and just after Z catch a letter range that is one too wide.
  EXPECT_EQ(bitsOf(zmissingfor('@')), ZMISS_BITS);
  EXPECT_EQ(bitsOf(zmissingfor('[')), ZMISS_BITS);
}

}  // namespace
