// The numerical modules' dense kernels: the checked level-1 calls and
// vector kernels, and the symmetric indefinite factorization, its inverse,
// the equilibrating driver and the tridiagonal reduction, against LAPACK
// and exact values.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "host/hkfpe.h"
#include "nlp/support/zsymfact.h"
#include "nlp/support/zvecblas.h"
#include "nlp/support/zvecfill.h"
#include "platform/kernel/components.h"
#include "raise_fixture.h"

// LAPACK's symmetric eigenvalue routine through its Fortran interface, so even scalars go by
// address. It overwrites the matrix and returns the eigenvalues in ascending order.
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace {

constexpr double kInf = HUGE_VAL;
const double kNaN = std::nan("");
constexpr uint32_t OVF = HK_EXC_FLT_OVERFLOW;
constexpr uint32_t INV = HK_EXC_FLT_INVALID;
constexpr uint32_t DIV = HK_EXC_FLT_DIVIDE_BY_ZERO;


// Saves and restores the SSE control and status word around each test. The tests unmask traps,
// change the rounding and leave sticky flags behind, which would otherwise leak into whatever runs
// next on this thread.
class NlpKernels : public RaiseRecordingTest {
 protected:
  void SetUp() override {
    RaiseRecordingTest::SetUp();
    savedCsr_ = _mm_getcsr();
  }
  void TearDown() override {
    _mm_setcsr(savedCsr_);
    RaiseRecordingTest::TearDown();
  }
  unsigned savedCsr_ = 0;
};

// ---- checked calls: floating point -------------------------------------------

TEST_F(NlpKernels, CheckedCallsRaiseByPriorityAndRestoreTheCaller) {
  // One call and the exception codes it must raise, in order. Only the vectors and the factor
  // matter to the chosen kernel; the dot product ignores a.
  struct Case {
    const char* what;
    int which;  // 0 daxpy2, 1 daxpy3, 2 ddot2
    std::vector<double> x, y;
    double a;
    std::vector<uint32_t> want;
  };
  // The first row produces two conditions: 1e308 * 10 overflows, and infinity * 10 + -infinity is
  // invalid. Only the overflow may be reported. In the strided row y has 7 elements because three
  // steps of 3 touch places 0, 3 and 6.
  const Case cases[] = {
      {"overflow with invalid too", 0, {1e308, 1e308, kInf}, {0, 0, -kInf}, 10, {OVF}},
      {"0 x infinity alone", 0, {0, 1, 1}, {0, 0, 0}, kInf, {INV}},
      {"overflow, strided y", 1, {1e308, 1, 1}, {0, 0, 0, 0, 0, 0, 0}, 10, {OVF}},
      {"invalid in a dot product", 2, {kInf, 1, 1}, {0, 1, 1}, 0, {INV}},
      {"overflow in a dot product", 2, {1e300, 1e300, 1}, {1e300, 0, 1}, 0, {OVF}},
      {"clean", 0, {1, 2, 3}, {1, 1, 1}, 2, {}},
  };
  // Callers that mask everything with flags of their own set, and callers
  // that trap: both get their word back unchanged.
  for (unsigned caller : {0x1F80u | 0x0030u, 0x1900u, 0x1900u | 0x6000u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " csr " + std::to_string(caller));
      raised.clear();
      // The axpy kernels write into y and each row runs under three control words, so every run
      // starts from fresh copies.
      std::vector<double> x = c.x, y = c.y;
      // 0x1F80 masks all exceptions, and 0x30 adds underflow and inexact flags already set. 0x1900
      // leaves invalid, divide by zero and overflow unmasked, so a kernel computing under the
      // caller's word would trap. 0x6000 selects rounding toward zero.
      _mm_setcsr(caller);
      if (c.which == 0) zsafedaxpy2(y.data(), x.data(), 1, 3, c.a);
      if (c.which == 1) zsafedaxpy3(y.data(), 3, x.data(), 3, c.a);
      if (c.which == 2) (void)zsafeddot2(x.data(), y.data(), 3);
      unsigned after = _mm_getcsr();
      // The caller's word is read first and then replaced by the all-masked default, so the
      // assertions do not run with traps enabled.
      _mm_setcsr(0x1F80u);
      EXPECT_EQ(after, caller);
      EXPECT_EQ(raised, c.want);
    }
  }
}

TEST_F(NlpKernels, TrivialCallsTouchNothing) {
  _mm_setcsr(0x1F80u | 0x0021u);
  EXPECT_EQ(zsafeddot2(nullptr, nullptr, 0), 0.0);
  zsafedaxpy2(nullptr, nullptr, 1, 0, 2.0);
  zsafedaxpy3(nullptr, 1, nullptr, -1, 2.0);
  std::vector<double> x = {kNaN, kNaN, kNaN, kNaN}, y = {1, 2, 3, 4};
  zsafedaxpy2(y.data(), x.data(), 1, 4, 0.0);
  zsafedaxpy3(y.data(), 1, x.data(), 4, -0.0);
  EXPECT_EQ(_mm_getcsr(), 0x1F80u | 0x0021u);
  EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(raised.empty());
}

TEST_F(NlpKernels, LongVectorsLoseNoFlag) {
  const int32_t n = 50000;
  std::vector<double> x(n, 1.0), y(n, 1.0);
  // The only offending element is the last of 50000, so a kernel that looks at the flags for just
  // part of the vector, or clears them on the way, fails here.
  x[n - 1] = 1e308;
  _mm_setcsr(0x1F80u);
  zsafedaxpy2(y.data(), x.data(), 1, n, 10.0);
  EXPECT_EQ(raised, std::vector<uint32_t>{OVF});
  raised.clear();
  std::vector<double> z(n, 1.0);
  // Infinity times the 0 in w is invalid. It sits one place before the end, so the final product
  // does not produce the flag itself.
  z[n - 2] = kInf;
  std::vector<double> w(n, 0.0);
  (void)zsafeddot2(z.data(), w.data(), n);
  EXPECT_EQ(raised, std::vector<uint32_t>{INV});
  raised.clear();
  std::vector<double> y3(3 * static_cast<size_t>(n), 0.0);
  std::vector<double> x3(n, 1.0);
  x3[n - 1] = 1e308;
  zsafedaxpy3(y3.data(), 3, x3.data(), n, 1e10);
  EXPECT_EQ(raised, std::vector<uint32_t>{OVF});
  // The mask drops the six sticky flags and compares the rest: exception masks, rounding and
  // denormal handling.
  EXPECT_EQ(_mm_getcsr() & 0xFFC0u, 0x1F80u);
  (void)DIV;
}

// ---- checked calls and kernels: values ----------------------------------------

TEST_F(NlpKernels, WrappersAgreeWithPlainLoops) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int32_t n : {1, 2, 3, 17, 9000}) {
    SCOPED_TRACE(n);
    // Three times n elements leave room for the widest stride, whose last place is 3 * (n - 1).
    std::vector<double> x(3 * static_cast<size_t>(n)), y(3 * static_cast<size_t>(n));
    for (double& v : x) v = u(rng);
    for (double& v : y) v = u(rng);
    double dot = 0;
    for (int32_t i = 0; i < n; ++i) dot += x[i] * y[i];
    // The kernel may add in another order than the loop, so the allowed difference grows with n.
    EXPECT_NEAR(zsafeddot2(x.data(), y.data(), n), dot, 1e-12 * n);
    for (int32_t inc : {1, 2, -1, -3}) {
      std::vector<double> a = y, b = y;
      // With a negative stride the pointer must start at the far end so that the last step lands
      // on place 0. For n = 3 and stride -3 it starts at 6 and visits 6, 3, 0.
      const double* xs = inc > 0 ? x.data() : x.data() + static_cast<int64_t>(n - 1) * -inc;
      zsafedaxpy2(a.data(), xs, inc, n, 0.75);
      for (int32_t i = 0; i < n; ++i) b[i] += 0.75 * xs[static_cast<int64_t>(i) * inc];
      for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(a[i], b[i], 1e-15) << inc << " " << i;
      std::vector<double> c = y, d = y;
      double* ys = inc > 0 ? c.data() : c.data() + static_cast<int64_t>(n - 1) * -inc;
      double* yd = inc > 0 ? d.data() : d.data() + static_cast<int64_t>(n - 1) * -inc;
      zsafedaxpy3(ys, inc, x.data(), n, -1.5);
      for (int32_t i = 0; i < n; ++i) yd[static_cast<int64_t>(i) * inc] += -1.5 * x[i];
      // The whole buffer is compared, not just the strided places, so a write into the gaps
      // between them shows up too.
      for (size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(c[i], d[i], 1e-15) << inc << " " << i;
    }
  }
}

// The scaled norm as its scalar loop adds it: places of magnitude below
// the resolution of sqrt(max) skipped, the squares of the others in two
// sums, the even places and the odd ones.
double norm2Plain(int32_t n, const double* x) {
  const double m = zmaxabs(x, n);
  // An all-zero or empty vector leaves here; otherwise the division by m below would be 0 / 0.
  if (m == 0.0) return 0.0;
  const double t = m > 1.0 ? std::sqrt(m) : m;
  double s[2] = {0.0, 0.0};
  for (int32_t k = 0; k < n; ++k) {
    // A NaN fails this comparison and the next test lets it through as well, so it reaches the sum
    // instead of being dropped.
    if (std::fabs(x[k]) + t == t) continue;
    const double q = x[k] / m;
    // Dividing by m keeps each square at most 1, so large inputs cannot overflow. The test uses
    // the signed quotient: next to 1, a negative one survives down to about half the size a
    // positive one needs.
    if (1.0 + q != 1.0) s[k & 1] += q * q;
  }
  return m * std::sqrt(s[0] + s[1]);
}

TEST_F(NlpKernels, NormGivesTheScalarSumsBitForBit) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int32_t n : {1, 2, 3, 7, 64, 1001}) {
    for (double scale : {1e-300, 1e-8, 1.0, 3e5, 1e150}) {
      std::vector<double> x(n);
      for (int32_t k = 0; k < n; ++k) {
        // Places the loop skips or whose quotient vanishes next to 1 among
        // ordinary ones.
        const double r = u(rng);
        // At scale 3e5 the two skip tests differ. A place near 3e5 * 1e-17 = 3e-12 is still
        // visible beside sqrt(max), about 548, but its quotient near 1e-17 vanishes next to 1.
        x[k] = scale * (k % 5 == 1 ? r * 1e-12 : k % 7 == 3 ? r * 1e-17 : r);
      }
      const double got = znorm2(n, 1, x.data()), want = norm2Plain(n, x.data());
      // Comparing bits demands the same order of additions, not just a close result. A change to
      // how the kernel splits its sums fails here.
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << n << " " << scale;
    }
  }
  // A missing value goes into the sum as in the scalar loop.
  std::vector<double> x = {1.0, 2.0, kNaN, 4.0, 5.0};
  EXPECT_TRUE(std::isnan(znorm2(5, 1, x.data())));
}

TEST_F(NlpKernels, NormsAndMaxima) {
  const double v34[] = {3, 4};
  EXPECT_EQ(znorm2(2, 1, v34), 5.0);
  const double big[] = {1e200, 1e200};
  // Squaring 1e200 directly would overflow to infinity, so this passes only if the elements are
  // scaled first.
  EXPECT_NEAR(znorm2(2, 1, big) / 1e200, std::sqrt(2.0), 1e-15);
  const double tiny[] = {1, 1e-20};
  EXPECT_EQ(znorm2(2, 1, tiny), 1.0);
  const double zeros[] = {0, 0, 0};
  EXPECT_EQ(znorm2(3, 1, zeros), 0.0);
  EXPECT_EQ(znorm2(0, 1, nullptr), 0.0);
  // Strides 1, -1 and 3 over the same elements.
  const double s[] = {2, 9, 9, -3, 9, 9, 6};
  // The square root of 4 + 9 + 36. The 9s between the elements of s are decoys: a kernel that
  // ignored the stride would pick them up.
  const double want = 7.0;
  EXPECT_NEAR(znorm2(3, 3, s), want, 1e-15);
  const double r[] = {2, -3, 6};
  EXPECT_NEAR(znorm2(3, 1, r), want, 1e-15);
  // With stride -1 the pointer names the last element and the walk goes down to the first.
  EXPECT_NEAR(znorm2(3, -1, r + 2), want, 1e-15);
  EXPECT_EQ(zmaxabs(r, 3), 6.0);
  EXPECT_EQ(zmaxabs(r, 0), 0.0);
  EXPECT_EQ(zmaxabsstride(s, 3, 3), 6.0);
  EXPECT_EQ(zmaxabsstride(r + 2, -1, 2), 6.0);
  EXPECT_EQ(zmaxabsstride(nullptr, 1, 0), 0.0);
  EXPECT_EQ(zdotstride(s, 3, r, 3), 2 * 2 + -3 * -3 + 6 * 6.0);
  EXPECT_EQ(zdotstride(nullptr, 1, nullptr, 0), 0.0);
}

TEST_F(NlpKernels, PackedRowProductsAndAxpyCopy) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  const int64_t order = 9;
  std::vector<double> ap(order * (order + 1) / 2);
  for (double& v : ap) v = u(rng);
  // Row-packed lower triangle: element (r, c) with r >= c sits at r(r + 1)/2 + c, so (3, 1) is at
  // 7. Above the diagonal the indices are swapped.
  auto at = [&](int64_t r, int64_t c) { return r >= c ? ap[r * (r + 1) / 2 + c] : ap[c * (c + 1) / 2 + r]; };
  std::vector<double> x(order);
  for (double& v : x) v = u(rng);
  for (uint32_t word : {0u, 0x20u}) {
    // The expected products are the same for both values of this global word, so the kernel must
    // give matching results under either setting.
    zhostoptword = word;
    for (int64_t n : {int64_t{1}, int64_t{4}, order}) {
      // For k < n the row is contiguous only up to the diagonal. The rest lies in later rows, with
      // a gap that grows by one each time: k = 1 and n = 4 reads places 1, 2, 4 and 7.
      for (int64_t k = 0; k < order; ++k) {
        double want = 0;
        for (int64_t j = 0; j < n; ++j) want += at(k, j) * x[j];
        // k >= n: the first n elements of the row, contiguously.
        EXPECT_NEAR(zdotchk(ap.data() + k * (k + 1) / 2, k, x.data(), n), want, 1e-14) << word << " " << n << " " << k;
      }
    }
  }
  // The word is global and would otherwise stay at 0x20 for later tests.
  zhostoptword = 0;
  EXPECT_EQ(zdotchk(ap.data(), 0, x.data(), 0), 0.0);

  // A NaN with its own payload and a negative zero show whether y is copied bit for bit. Ordinary
  // comparison cannot tell, since NaN never equals itself and -0.0 equals 0.0, so memcmp is used
  // below.
  std::vector<double> y = {1, std::bit_cast<double>(0xFFFFD10000000000ull), -0.0, 4};
  std::vector<double> z(4, 7.0);
  std::vector<double> xx = {kNaN, 1, 2, 3};
  // With a factor of 0 the NaN in xx must not reach the result.
  zaxpycopy(z.data(), y.data(), xx.data(), 4, 0.0);
  EXPECT_EQ(std::memcmp(z.data(), y.data(), 32), 0);
  std::vector<double> yy = {1, 2, 3};
  // The output may be the same array as y: 1 + 2 * 1 = 3, 2 + 2 * 2 = 6, 3 + 2 * 3 = 9.
  zaxpycopy(yy.data(), yy.data(), xx.data() + 1, 3, 2.0);
  EXPECT_EQ(yy, (std::vector<double>{3, 6, 9}));
  zaxpycopy(z.data(), yy.data(), xx.data(), 0, 2.0);
}

// ---- the symmetric indefinite factorization, against LAPACK -------------------------

using Packed = std::vector<double>;

// Returns a reference into the packed storage, so writing (r, c) also changes its mirror (c, r).
// There is no bounds check.
double& at(Packed& a, int64_t r, int64_t c) { return r >= c ? a[r * (r + 1) / 2 + c] : a[c * (c + 1) / 2 + r]; }

// Independent reference for the kernels. Both triangles are filled, so LAPACK's column order does
// not matter, and the packed input is left as it was.
std::vector<double> eigenvalues(int n, const Packed& ap) {
  std::vector<double> full(static_cast<size_t>(n) * n);
  Packed a = ap;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) full[static_cast<size_t>(r) * n + c] = at(a, r, c);
  }
  std::vector<double> w(n);
  int lwork = -1, info = 0;
  double q = 0;
  // A work length of -1 is only a query: the best length comes back in q and nothing is computed.
  // The second call does the work.
  dsyev_("N", "L", &n, full.data(), &n, w.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  std::vector<double> work(lwork);
  dsyev_("N", "L", &n, full.data(), &n, w.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  return w;
}

// Q D Q with a random reflector Q, eigenvalues d.
Packed withEigenvalues(const std::vector<double>& d, std::mt19937_64& rng) {
  const int64_t n = static_cast<int64_t>(d.size());
  std::normal_distribution<double> g;
  std::vector<double> v(n);
  double vv = 0;
  for (double& x : v) {
    x = g(rng);
    vv += x * x;
  }
  Packed a(n * (n + 1) / 2);
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t c = 0; c <= r; ++c) {
      double s = 0;
      for (int64_t k = 0; k < n; ++k) {
        // Entries of Q = I - 2vv'/v'v. Q is symmetric and its own inverse, so QDQ has exactly the
        // eigenvalues d up to rounding.
        double qr = (r == k ? 1 : 0) - 2 * v[r] * v[k] / vv;
        double qc = (c == k ? 1 : 0) - 2 * v[c] * v[k] / vv;
        s += qr * d[k] * qc;
      }
      at(a, r, c) = s;
    }
  }
  return a;
}

TEST_F(NlpKernels, FactorizationInertiaDeterminantAndInverse) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> mag(0.5, 2.0);
  std::bernoulli_distribution sign(0.5);
  for (int n : {1, 2, 3, 4, 7, 16, 33, 64, 120, 200}) {
    SCOPED_TRACE(n);
    std::vector<double> d(n);
    // Magnitudes between 0.5 and 2 keep the condition number of this matrix at 4 or less, with
    // positive and negative eigenvalues mixed.
    for (double& x : d) x = (sign(rng) ? 1 : -1) * mag(rng);
    Packed a = withEigenvalues(d, rng);
    // A random symmetric matrix as well, for pivots of every kind.
    Packed b(a.size());
    std::uniform_real_distribution<double> u(-1, 1);
    for (double& x : b) x = u(rng);
    for (Packed* m : {&a, &b}) {
      std::vector<double> w = eigenvalues(n, *m);
      int pos = 0, neg = 0;
      double logdet = 0;
      int negs = 0;
      for (double x : w) {
        (x > 0 ? pos : neg) += 1;
        // Logarithms are summed because the product of up to 200 eigenvalues may leave the range
        // of a double.
        logdet += std::log10(std::fabs(x));
        negs += x < 0;
      }
      // The factorization works in place, so the given matrix is kept for the check of the
      // inverse.
      Packed f = *m;
      std::vector<double> tol(n, 0.0);
      std::vector<int32_t> kpvt(n);
      SymDetInertia rec{};
      // With zero tolerances no pivot of these matrices may count as zero. By Sylvester's law the
      // signs found in the factorization must match the signs of the eigenvalues.
      ASSERT_EQ(zbkfact(n, tol.data(), &rec, f.data(), kpvt.data()), 0);
      EXPECT_EQ(rec.positive, pos);
      EXPECT_EQ(rec.negative, neg);
      EXPECT_EQ(rec.zero, 0);
      // The determinant is held as mantissa times ten to the exponent, with the mantissa's
      // magnitude in [1, 10). An odd number of negative eigenvalues makes it negative.
      EXPECT_GE(std::fabs(rec.mantissa), 1.0);
      EXPECT_LT(std::fabs(rec.mantissa), 10.0);
      EXPECT_EQ(rec.mantissa < 0, negs % 2 == 1);
      EXPECT_NEAR(rec.exponent + std::log10(std::fabs(rec.mantissa)), logdet, 4.4e-11 * std::max(1.0, std::fabs(logdet)) + 1e-12 * n);
      // The inverse times A is I within 1e-10 cond.
      std::vector<double> work(n);
      // Replaces the factors in f with the packed inverse, so it must follow the factorization and
      // use the same pivot record.
      zbksolve(n, f.data(), kpvt.data(), work.data());
      double cond = 0, lo = kInf;
      for (double x : w) {
        cond = std::max(cond, std::fabs(x));
        lo = std::min(lo, std::fabs(x));
      }
      cond /= lo;
      double worst = 0;
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
          double s = 0;
          for (int k = 0; k < n; ++k) s += at(f, r, k) * at(*m, k, c);
          worst = std::max(worst, std::fabs(s - (r == c ? 1 : 0)));
        }
      }
      // The error of a computed inverse grows with the condition number, so the bound is scaled by
      // the ratio of the largest to the smallest eigenvalue magnitude.
      EXPECT_LT(worst, 1e-10 * cond) << cond;
    }
  }
}

TEST_F(NlpKernels, SingularMatricesCountTheirZeroPivots) {
  std::mt19937_64 rng(5);
  for (int n : {1, 3, 8, 40}) {
    for (int zerosWanted : {1, 2, 3}) {
      if (zerosWanted > n) continue;
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(zerosWanted));
      std::vector<double> d(n);
      for (int i = 0; i < n; ++i) d[i] = i < zerosWanted ? 0.0 : (i % 2 ? 1.5 : -1.0);
      Packed a = withEigenvalues(d, rng);
      // Rounding in QDQ leaves the zero eigenvalues at tiny nonzero values. The tolerance of 1e-9
      // lies far above those and far below the others, 1 and 1.5 in magnitude.
      std::vector<double> tol(n, 1e-9);
      std::vector<int32_t> kpvt(n);
      SymDetInertia rec{};
      EXPECT_EQ(zbkfact(n, tol.data(), &rec, a.data(), kpvt.data()), zerosWanted);
      EXPECT_EQ(rec.zero, zerosWanted);
      // A singular matrix reports mantissa 0 with exponent 0, which differs from the exponent 1 of
      // a product that underflows.
      EXPECT_EQ(rec.mantissa, 0.0);
      EXPECT_EQ(rec.exponent, 0.0);
    }
  }
}

TEST_F(NlpKernels, FactorizationEdgeCases) {
  // [[0, 1], [1, 0]]: one 2 x 2 pivot.
  Packed a = {0, 1, 0};
  std::vector<double> tol(2, 0.0);
  std::vector<int32_t> kpvt(2);
  SymDetInertia rec{};
  EXPECT_EQ(zbkfact(2, tol.data(), &rec, a.data(), kpvt.data()), 0);
  // Negative entries in both places mark a 2 x 2 block. Its eigenvalues are 1 and -1, hence one of
  // each sign and determinant -1, and the matrix is its own inverse.
  EXPECT_EQ(kpvt, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(rec.positive, 1);
  EXPECT_EQ(rec.negative, 1);
  EXPECT_EQ(rec.mantissa, -1.0);
  EXPECT_EQ(rec.exponent, 0.0);
  std::vector<double> work(2);
  zbksolve(2, a.data(), kpvt.data(), work.data());
  EXPECT_EQ(a, (Packed{0, 1, 0}));
  // 1 x 1: a zero pivot exactly when |a| <= tol.
  for (double v : {0.5, -1e-9, 0.0}) {
    Packed one = {v};
    double t = 1e-9;
    // Preset to a value the routine should not leave, so the check for 0 proves that the pivot
    // index was written even when the pivot is zero.
    int32_t p = -5;
    EXPECT_EQ(zbkfact(1, &t, &rec, one.data(), &p), std::fabs(v) <= 1e-9 ? 1 : 0) << v;
    EXPECT_EQ(p, 0);
  }
  // A product that underflows: mantissa 0, exponent 1.
  Packed u = {1e-310, 0, 2};
  std::vector<double> tz(2, 0.0);
  // The pivots 1e-310 and 2 are both nonzero against zero tolerances, so the matrix counts as
  // positive definite although its determinant is too small to represent normally.
  EXPECT_EQ(zbkfact(2, tz.data(), &rec, u.data(), kpvt.data()), 0);
  EXPECT_EQ(rec.mantissa, 0.0);
  EXPECT_EQ(rec.exponent, 1.0);
  EXPECT_EQ(rec.positive, 2);
}

TEST_F(NlpKernels, DriverEquilibratesWhenSafe) {
  // The smallest root of the diagonal 1e-160: no equilibration.
  Packed a = {1e-320, 0, 4};
  std::vector<double> s(3), tol(3);
  std::vector<int32_t> kpvt(3);
  SymDetInertia rec{};
  EXPECT_EQ(zsymsolvedrv(1, 0, 2, 0, 0, 0, a.data(), &rec, s.data(), s.data(), kpvt.data()), 0);
  EXPECT_EQ(rec.positive, 2);
  // Order 1 everywhere: equilibrated; the exponent carries sum log10 |a_ii|.
  Packed b = {2, 0.5, -3, 0.25, 1, 5};
  // The driver overwrites its matrix, and both the determinant and the inverse are checked against
  // the given one.
  Packed keep = b;
  EXPECT_EQ(zsymsolvedrv(0, 0, 3, 0, 1e-14, 0, b.data(), &rec, s.data(), std::vector<double>(3).data(), kpvt.data()), 1);
  std::vector<double> w = eigenvalues(3, keep);
  double logdet = 0;
  for (double x : w) logdet += std::log10(std::fabs(x));
  EXPECT_NEAR(rec.exponent + std::log10(std::fabs(rec.mantissa)), logdet, 1e-12);
  // The scaling adds log10(2 * 3 * 5), about 1.477, to the exponent, so it is no longer a whole
  // number. Only its sum with the mantissa's logarithm has meaning, and code reading the exponent
  // must not round it.
  EXPECT_NE(rec.exponent, std::floor(rec.exponent));
  // b now holds the inverse of the given matrix.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double t = 0;
      for (int k = 0; k < 3; ++k) t += at(b, r, k) * at(keep, k, c);
      EXPECT_NEAR(t, r == c ? 1 : 0, 1e-14);
    }
  }
  // Diagonal storage: the reciprocals, and a failure below the threshold.
  std::vector<double> diag = {2, -4, 0.5};
  // Here the array holds just the n diagonal values, not a packed triangle. The determinant 2 * -4
  // * 0.5 = -4 needs no power of ten.
  EXPECT_EQ(zsymsolvedrv(0, 2, 3, 0, 1e-10, 0, diag.data(), &rec, s.data(), tol.data(), kpvt.data()), 0);
  EXPECT_EQ(diag, (std::vector<double>{0.5, -0.25, 2}));
  EXPECT_EQ(rec.mantissa, -4.0);
  EXPECT_EQ(rec.negative, 1);
  std::vector<double> bad = {2, 1e-12, 5};
  // 1e-12 is below the threshold 1e-10, so the call returns -1. The counts still cover all three
  // elements, and the first one stays 2 instead of becoming its reciprocal.
  EXPECT_EQ(zsymsolvedrv(0, 2, 3, 0, 1e-10, 0, bad.data(), &rec, s.data(), tol.data(), kpvt.data()), -1);
  EXPECT_EQ(rec.mantissa, 0.0);
  EXPECT_EQ(rec.zero, 1);
  EXPECT_EQ(rec.positive, 2);
  EXPECT_EQ(bad[0], 2);
  EXPECT_EQ(zsymsolvedrv(0, 0, 0, 0, 0, 0, nullptr, &rec, nullptr, nullptr, nullptr), 0);
}

TEST_F(NlpKernels, TridiagonalReductionKeepsTheEigenvalues) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n : {1, 2, 3, 6, 25, 80}) {
    SCOPED_TRACE(n);
    Packed a(static_cast<size_t>(n) * (n + 1) / 2);
    for (double& x : a) x = u(rng);
    std::vector<double> want = eigenvalues(n, a);
    // Four blocks of n: the diagonal comes back in the first, the off-diagonal in the third and
    // its squares in the fourth.
    std::vector<double> w(4 * static_cast<size_t>(n));
    zfactsing(n, a.data(), w.data());
    Packed t(a.size(), 0.0);
    for (int i = 0; i < n; ++i) {
      at(t, i, i) = w[i];
      // The off-diagonal at index i couples rows i - 1 and i, so index 0 has no partner and must
      // be 0.
      if (i > 0) at(t, i, i - 1) = w[2 * n + i];
      EXPECT_NEAR(w[3 * n + i], w[2 * n + i] * w[2 * n + i], 1e-13 * (1 + w[3 * n + i]));
    }
    EXPECT_EQ(w[2 * n], 0.0);
    std::vector<double> got = eigenvalues(n, t);
    double scale = 0;
    for (double x : want) scale = std::max(scale, std::fabs(x));
    // Both lists are in ascending order and can be compared by index. The tolerance follows the
    // largest magnitude, since small eigenvalues are only accurate relative to that.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-12 * scale) << i;
  }
  // Already tridiagonal: d, |e| and e^2 come back.
  Packed tri = {2, 0.5, 3, 0, -1.5, 4, 0, 0, 0.25, -1};
  std::vector<double> w(16);
  zfactsing(4, tri.data(), w.data());
  const double d[] = {2, 3, 4, -1}, e[] = {0, 0.5, -1.5, 0.25};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w[i], d[i]) << i;
    // Only magnitudes are compared: flipping the sign of an off-diagonal element leaves the
    // eigenvalues of a symmetric tridiagonal matrix unchanged.
    EXPECT_EQ(std::fabs(w[8 + i]), std::fabs(e[i])) << i;
    EXPECT_EQ(w[12 + i], e[i] * e[i]) << i;
  }
}

}  // namespace

// Every path of the fill (element by element, narrow and wide blocks, at
// every offset from a 32-byte boundary) writes exactly n elements.
TEST(NlpVecFill, WritesExactlyNElementsOnEveryPath) {
  // The largest case ends at 3 + 64 = 67, which leaves at least 13 sentinels behind it to reveal
  // an overrun.
  alignas(32) double buf[80];
  const double sentinel = 7.5;
  // A NaN with a payload and the -0.0 below must arrive with every bit intact, so the buffer is
  // compared as integers.
  const double nan = std::bit_cast<double>(0x7FF8DEADBEEF0001ull);
  for (uint32_t word : {0u, 0x20u}) {
    zhostoptword = word;
    for (int off = 0; off < 4; ++off) {
      // The lengths lie on both sides of 8 and 16, with odd remainders after the blocks. A length
      // of -5 must write nothing.
      for (int32_t n : {-5, 0, 1, 7, 8, 9, 16, 17, 31, 37, 64}) {
        for (double value : {-0.0, 2.25, nan}) {
          for (double& b : buf) b = sentinel;
          zvecfill(value, buf + off, n);
          for (int i = 0; i < 80; ++i) {
            const bool inside = i >= off && i < off + n;
            const uint64_t want = std::bit_cast<uint64_t>(inside ? value : sentinel);
            ASSERT_EQ(std::bit_cast<uint64_t>(buf[i]), want) << word << " " << off << " " << n << " " << i;
          }
        }
      }
    }
  }
  zhostoptword = 0;
  // An address that is not a multiple of 8 takes the element path.
  alignas(32) unsigned char raw[8 * 40 + 4];
  // The buffer starts on a 32-byte boundary, so 4 bytes in is never a multiple of 8. The 37
  // elements end at byte 300 of 324.
  double* odd = reinterpret_cast<double*>(raw + 4);
  zvecfill(1.0, odd, 37);
  for (int i = 0; i < 37; ++i) {
    double d;
    // The value is copied out bytewise because the element is not aligned for a double.
    std::memcpy(&d, raw + 4 + 8 * i, 8);
    ASSERT_EQ(d, 1.0);
  }
}
