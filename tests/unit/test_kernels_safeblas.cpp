// zsafedaxpy, zaxpy3, zsafeddot, zscalecopy and zdotkernel: results, the
// raised exception and its priority, the caller's floating-point
// environment, and long vectors whose faults happen far from the start.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/linalg/linalg_kernels.h"
#include "core/linalg/lu_kernels.h"
#include "host/hkfpe.h"
#include "platform/kernel/components.h"
#include "protocol/rc.h"
#include "support/numeric/zsafeblas.h"
#include "raise_fixture.h"

namespace {

constexpr double kInf = HUGE_VAL;
constexpr uint32_t OVF = HK_EXC_FLT_OVERFLOW;
constexpr uint32_t INV = HK_EXC_FLT_INVALID;



uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

class SafeBlasTest : public RaiseRecordingTest {
 protected:
  void SetUp() override {
    RaiseRecordingTest::SetUp();
    // A caller's state the kernels must hand back as they found it: all
    // exceptions masked, and an inexact and an underflow flag already set.
    savedCsr_ = _mm_getcsr();
    _mm_setcsr(0x1F80u | 0x0030u);
  }
  void TearDown() override {
    _mm_setcsr(savedCsr_);
    RaiseRecordingTest::TearDown();
  }
  static void expectCallerState() { EXPECT_EQ(_mm_getcsr(), 0x1F80u | 0x0030u); }
  // Plain arithmetic around the library calls may add flags of its own, but
  // the checked calls leave no overflow, division or invalid flag behind.
  static void expectNoCheckedFlags() {
    EXPECT_EQ(_mm_getcsr() & 0xFFC0u, 0x1F80u);
    EXPECT_EQ(_mm_getcsr() & 0x000Du, 0u);
  }

 private:
  unsigned savedCsr_ = 0;
};

TEST_F(SafeBlasTest, DaxpyResultsAndSkips) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int32_t n : {1, 2, 3, 17, 20000}) {
    std::vector<double> x(n), y(n), want(n);
    for (int32_t i = 0; i < n; ++i) {
      x[i] = u(gen);
      y[i] = u(gen);
      want[i] = y[i] + 0.75 * x[i];
    }
    zsafedaxpy(y.data(), x.data(), n, 0.75);
    for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], want[i], 1e-15) << n << " " << i;
  }
  // A zero multiplier of either sign does nothing, infinities in x or not;
  // a NaN multiplier is no zero.
  std::vector<double> x = {kInf, -kInf, kInf, 1.0};
  std::vector<double> y = {1.0, 2.0, 3.0, 4.0};
  zsafedaxpy(y.data(), x.data(), 4, -0.0);
  zsafedaxpy(y.data(), x.data(), 4, 0.0);
  zsafedaxpy(y.data(), x.data(), 0, 5.0);
  EXPECT_EQ(y, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
  zsafedaxpy(y.data() + 3, x.data() + 3, 1, std::nan(""));
  EXPECT_TRUE(std::isnan(y[3]));
  EXPECT_TRUE(raised.empty());
  expectCallerState();
}

// The first flag found is raised, once, in the order overflow, division by
// zero, invalid; the elements after a faulting one are still computed.
TEST_F(SafeBlasTest, RaisesFirstExceptionOfTheCall) {
  struct Case {
    std::vector<double> x, y;
    double a;
    uint32_t code;
    double last;  // y's last element afterwards
  };
  const Case cases[] = {
      {{1e308, 1e308, 1e308}, {1e308, 1e308, 1e308}, 1.0, OVF, kInf},
      {{kInf, 1.0, 1.0}, {kInf, 1.0, 1.0}, -1.0, INV, 0.0},
      {{1.0, 1e308, kInf}, {1.0, 1e308, kInf}, 2.0, OVF, kInf},
      // inf - inf and an overflow in one call: overflow is reported.
      {{kInf, 1e308, 1.0}, {kInf, 1e308, 2.0}, -3.0, OVF, -1.0},
  };
  for (const Case& c : cases) {
    std::vector<double> y = c.y;
    raised.clear();
    zsafedaxpy(y.data(), c.x.data(), static_cast<int32_t>(y.size()), c.a);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], c.code);
    EXPECT_EQ(y.back(), c.last);
    expectCallerState();
  }
  // 0 * inf in a dot product is invalid.
  const std::vector<double> zero = {0.0, 0.0, 0.0, 0.0};
  const std::vector<double> big = {kInf, 1.0, 1.0, 1.0};
  raised.clear();
  EXPECT_TRUE(std::isnan(zsafeddot(zero.data(), 1, big.data(), 1, 4)));
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], INV);
  expectCallerState();
}

// Faults deep in long vectors: the library would split these over worker
// threads, whose flags the caller never sees.
TEST_F(SafeBlasTest, LongVectorsLoseNoException) {
  const int32_t n = 1000000;
  std::vector<double> x(n, 1.0), y(n, 0.0);
  x[n - 1] = 1e308;
  y[n - 1] = 1e308;
  zsafedaxpy(y.data(), x.data(), n, 1.0);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], OVF);
  EXPECT_EQ(y[n - 1], kInf);
  EXPECT_EQ(y[0], 1.0);
  expectCallerState();

  raised.clear();
  std::vector<double> u(n, 1.0), v(n, 1.0);
  u[n - 1] = 1e200;
  v[n - 1] = 1e200;
  EXPECT_EQ(zsafeddot(u.data(), 1, v.data(), 1, n), kInf);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], OVF);
  expectCallerState();
}

// Increments of either sign across the chunks of a long call.
TEST_F(SafeBlasTest, DotWithIncrements) {
  const int32_t n = 20001;
  std::vector<double> x(2 * n), y(3 * n);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 7) - 3.0;
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>(i % 5) - 2.0;
  struct Case {
    int32_t incx, incy;
  };
  for (Case c : {Case{1, 1}, Case{2, 3}, Case{-2, 1}, Case{1, -3}, Case{-1, -1}, Case{0, 1}}) {
    // Element i of a vector walked with increment inc: from the far end when inc < 0.
    auto at = [n](const std::vector<double>& v, int32_t inc, int32_t i) {
      int64_t k = inc >= 0 ? int64_t{i} * inc : int64_t{n - 1 - i} * -inc;
      return v[static_cast<size_t>(k)];
    };
    double want = 0.0;  // integers: exact in any order
    for (int32_t i = 0; i < n; ++i) want += at(x, c.incx, i) * at(y, c.incy, i);
    EXPECT_EQ(zsafeddot(x.data(), c.incx, y.data(), c.incy, n), want) << c.incx << "," << c.incy;
  }
  EXPECT_EQ(bitsOf(zsafeddot(x.data(), 1, y.data(), 1, 0)), bitsOf(0.0));
  EXPECT_TRUE(raised.empty());
  expectCallerState();
}

TEST_F(SafeBlasTest, Axpy3AndScaleCopy) {
  const std::vector<double> x = {kInf, 2.0, 3.0, 4.0};
  const std::vector<double> y = {1.0, 1.0, 1.0, 1.0};
  std::vector<double> z(4, -7.0);
  zaxpy3(z.data(), y.data(), x.data(), 4, 0.0);  // a copy: no inf * 0
  EXPECT_EQ(z, y);
  zaxpy3(z.data() + 1, y.data() + 1, x.data() + 1, 3, -0.5);
  EXPECT_EQ(z, (std::vector<double>{1.0, 0.0, -0.5, -1.0}));
  std::vector<double> w = y;
  zaxpy3(w.data(), w.data(), x.data() + 1, 3, 2.0);  // in place: the library path
  EXPECT_EQ(w, (std::vector<double>{5.0, 7.0, 9.0, 1.0}));
  zaxpy3(w.data(), w.data(), x.data(), 4, -0.0);
  EXPECT_EQ(w, (std::vector<double>{5.0, 7.0, 9.0, 1.0}));

  zscalecopy(w.data(), w.data(), 4, 2.0);
  EXPECT_EQ(w, (std::vector<double>{10.0, 14.0, 18.0, 2.0}));
  zscalecopy(z.data(), w.data(), 2, -0.5);
  EXPECT_EQ(z, (std::vector<double>{-5.0, -7.0, -0.5, -1.0}));
  zscalecopy(z.data(), w.data(), 0, 3.0);
  EXPECT_EQ(z[0], -5.0);
  EXPECT_TRUE(raised.empty());
}

// The factorization's and the sweep's row updates run through the checked
// path: an overflow in them is raised once, from the caller's state. (The
// rows of the factored matrix lie within 2^900 of each other: rows further
// apart would be scaled, and their reduction would not overflow.)
TEST_F(SafeBlasTest, RowUpdatesOfFactorizationAndSweepRaise) {
  std::vector<double> a = {1e300, 1e308, 1e308, 1e308, -1e300, 1e308, 1e308, 1e308,
                           0,     0,     1e300, 0,     0,      0,     0,     1e300};
  std::vector<double> work(16);
  double det = 0.0;
  EXPECT_EQ(qorlusolve(a.data(), &det, 4, 0, work.data(), QOR_LU_DET), QOR_LU_OVERFLOW);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], OVF);
  expectNoCheckedFlags();

  raised.clear();
  std::vector<double> r = {1, 1e308, 1e308, 1e308, -1, 1e308, 1e308, 1e308};
  std::vector<double> rowbuf(4), colbuf(2);
  const double pivot = 1.0;
  EXPECT_EQ(qorsweepkernel(r.data(), 2, 4, &pivot, 1, rowbuf.data(), colbuf.data()), RC_OK);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], OVF);
  EXPECT_EQ(r[7], kInf);
  expectNoCheckedFlags();
}

// Pairs first, then the running sum from the left.
TEST(DotKernel, FixedOrder) {
  const std::vector<double> ones = {1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(zdotkernel(std::vector<double>{1e16, 1.0, -1e16}.data(), ones.data(), 3), 0.0);
  // (1e16 + 1) + (1 + 1): a left-to-right sum would stay at 1e16.
  EXPECT_EQ(zdotkernel(std::vector<double>{1e16, 1.0, 1.0, 1.0}.data(), ones.data(), 4),
            1e16 + 2.0);
  EXPECT_EQ(zdotkernel(std::vector<double>{2.0, 3.0, 4.0}.data(),
                       std::vector<double>{5.0, 6.0, 7.0}.data(), 3),
            56.0);
  EXPECT_EQ(zdotkernel(ones.data(), ones.data(), 0), 0.0);
}

// Flags the caller left in the x87 unit are its own: a call neither
// reports them nor loses them.
TEST_F(SafeBlasTest, CallerFlagsOfTheX87UnitStayTheCallers) {
  auto x87Flags = [] {
    uint16_t status;
    __asm__ volatile("fnstsw %0" : "=m"(status));
    return status & 0x3Fu;
  };
  double one = 1.0, zero = 0.0, quotient = 0.0;
  __asm__ volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(quotient) : "m"(one), "m"(zero));
  ASSERT_EQ(x87Flags() & 0x04u, 0x04u);
  std::vector<double> x = {1.0, 2.0, 3.0}, y = {1.0, 1.0, 1.0};
  zsafedaxpy(y.data(), x.data(), 3, 2.0);
  EXPECT_EQ(y, (std::vector<double>{3.0, 5.0, 7.0}));
  EXPECT_TRUE(raised.empty());
  std::vector<double> big = {1e308, 1e308, 1e308};
  zsafedaxpy(big.data(), big.data(), 3, 1.0);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], OVF);
  EXPECT_EQ(x87Flags() & 0x04u, 0x04u);
  expectCallerState();
  __asm__ volatile("fnclex");
}

}  // namespace
