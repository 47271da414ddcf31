// The structural library functions against the core's own kernels: the
// three products (and their exact symmetry on one storage), the
// elementwise product with its stretching, transposition and ZEROMISS
// flags, the direct product's size limit, and overflow as an error kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/linalg/linalg_kernels.h"
#include "core/exec/offload_rules.h"
#include "core/ops/product_kernels.h"
#include "platform/extensions/hkmatrix_lib.h"
#include "platform/kernel/memory.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

// Looks up library functions by number in the registered tables, runs them on small in-memory
// matrices and compares the results with the core's kernels or with hand-worked values. Each test
// wraps vectors as matrix values and passes them to the fixture's runner, which builds a new run
// record and leaves the result in a shared output value. Failing inputs are judged by a nonzero
// status plus the error code or kind left in that record. The assertion here matters because flags
// are passed under their HKM names while the core has its own set.
static_assert(OFFLOAD_TRANS_A == HKM_FLAG_TRANS_A && OFFLOAD_TRANS_B == HKM_FLAG_TRANS_B &&
              OFFLOAD_ZEROMISS == HKM_FLAG_ZEROMISS);

constexpr uint32_t kProduct = 34;
constexpr uint32_t kElemMul = 11;
constexpr uint32_t kKron = 70;

// Scans table by table and returns the first row whose number matches, or null when no table has
// it.
HkmLibFn* libFunction(uint32_t libFunc) {
  size_t n = 0;
  const HkmLibTable* const* tables = hkmLibTables(&n);
  for (size_t t = 0; t < n; ++t) {
    for (size_t i = 0; i < tables[t]->count; ++i) {
      if (tables[t]->rows[i].libFunc == libFunc) return tables[t]->rows[i].fn;
    }
  }
  return nullptr;
}

class HkmatrixStructure : public ::testing::Test {
 protected:
  void SetUp() override { heap_ = hkHeapNew("structure test heap"); }
  void TearDown() override {
    // The result block comes from this heap, so it is freed before the heap is released. The
    // pointer is null when no run produced a result.
    if (out_.data != nullptr) hkHeapFree(heap_, out_.data);
    hkHeapRelease(heap_);
  }
  // The value borrows the vector's storage, so the vector must outlive it and must not be resized.
  // The dimensions are not checked against the vector's length.
  static HkmValue value(int32_t rows, int32_t cols, std::vector<double>& x) {
    HkmValue v;
    v.rows = rows;
    v.cols = cols;
    v.data = x.data();
    v.type = 'n';
    v.elemLen = 8;
    v.live = true;
    return v;
  }
  // Runs libFunc on the inputs into out_; its status.
  int32_t run(uint32_t libFunc, std::vector<HkmValue*> in, uint32_t flags) {
    HkmLibFn* fn = libFunction(libFunc);
    EXPECT_NE(fn, nullptr);
    // EXPECT_NE records the failure but does not leave the function, so this return prevents a
    // call through a null pointer.
    if (fn == nullptr) return -1;
    HkmValue* outs[] = {&out_};
    // Starting from an empty record keeps an earlier run's error code and kind from leaking into
    // this one. Afterwards its in and out pointers refer to ended locals, so callers read only the
    // error fields. out_ is not cleared between runs.
    run_ = HkmRun{};
    run_.heap = heap_;
    run_.in = in.data();
    run_.nin = static_cast<int32_t>(in.size());
    run_.out = outs;
    run_.nout = 1;
    run_.flags = flags;
    return fn(run_);
  }
  std::vector<double> result() const {
    const auto* d = static_cast<const double*>(out_.data);
    return std::vector<double>(d, d + static_cast<size_t>(out_.rows) * out_.cols);
  }
  // Positive values, so that no element is a sum that cancels.
  static std::vector<double> random(size_t n, double scale, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(scale / 16, scale);
    std::vector<double> x(n);
    for (double& v : x) v = u(gen);
    return x;
  }
  static void expectClose(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // The tolerance is relative; the tiny absolute term keeps the bound above zero when the
      // wanted value is 0. A failed ASSERT leaves only this helper, not the calling test.
      ASSERT_LE(std::fabs(got[i] - want[i]), 1e-13 * std::fabs(want[i]) + 1e-300) << i;
    }
  }
  HkHeap* heap_ = nullptr;
  HkmValue out_;
  HkmRun run_;
};

TEST_F(HkmatrixStructure, ProductsAgreeWithTheHandlersKernels) {
  // Three different sizes make a mixed-up dimension show. The transposed operands hold data of
  // their own, so each product is checked against its own kernel call.
  const int32_t m = 61, k = 47, n = 53;
  std::vector<double> a = random(m * k, 10, 1), b = random(k * n, 10, 2);
  std::vector<double> bt = random(n * k, 10, 3), at = random(k * m, 10, 4);
  HkmValue va = value(m, k, a), vb = value(k, n, b), vbt = value(n, k, bt), vat = value(k, m, at);

  std::vector<double> want(m * n);
  ASSERT_EQ(run(kProduct, {&va, &vb}, 0), 0);
  EXPECT_EQ(out_.rows, m);
  EXPECT_EQ(out_.cols, n);
  qormatprod(want.data(), a.data(), b.data(), m, k, n);
  expectClose(result(), want);

  ASSERT_EQ(run(kProduct, {&vat, &vb}, HKM_FLAG_TRANS_A), 0);
  qortransmulkernel(want.data(), at.data(), b.data(), k, m, n);
  expectClose(result(), want);

  ASSERT_EQ(run(kProduct, {&va, &vbt}, HKM_FLAG_TRANS_B), 0);
  qormultranskernel(want.data(), a.data(), bt.data(), m, n, k);
  expectClose(result(), want);

  // Integers: exactly equal.
  std::vector<double> ia(m * k), ib(k * n);
  // The remainder is converted before the subtraction, since unsigned arithmetic would wrap below
  // zero. Factors stay within 6 and 3 in magnitude, so a sum of 47 products is at most 846 and
  // exact in any order of addition.
  for (size_t i = 0; i < ia.size(); ++i) ia[i] = static_cast<double>(i % 13) - 6;
  for (size_t i = 0; i < ib.size(); ++i) ib[i] = static_cast<double>(i % 7) - 3;
  HkmValue via = value(m, k, ia), vib = value(k, n, ib);
  ASSERT_EQ(run(kProduct, {&via, &vib}, 0), 0);
  qormatprod(want.data(), ia.data(), ib.data(), m, k, n);
  EXPECT_EQ(result(), want);

  // Both operands are 61 by 47, so the inner sizes 47 and 61 do not match.
  EXPECT_NE(run(kProduct, {&va, &va}, 0), 0);
  EXPECT_EQ(run_.errorCode, RC_BADSHAPE);
}

TEST_F(HkmatrixStructure, ProductsOfOneStorageAreExactlySymmetric) {
  const int32_t r = 83, c = 41;
  std::vector<double> a = random(r * c, 1e3, 5);
  HkmValue va = value(r, c, a);
  for (uint32_t flags : {HKM_FLAG_TRANS_A, HKM_FLAG_TRANS_B}) {
    ASSERT_EQ(run(kProduct, {&va, &va}, flags), 0);
    // With r = 83 and c = 41, transposing the left operand gives a 41 by 41 result, and
    // transposing the right gives 83 by 83.
    int32_t n = flags == HKM_FLAG_TRANS_A ? c : r;
    ASSERT_EQ(out_.rows, n);
    std::vector<double> got = result();
    for (int32_t i = 0; i < n; ++i) {
      // Mirrored elements must be equal to the last bit, with no tolerance; the kernel comparison
      // below allows rounding.
      for (int32_t j = 0; j < i; ++j) ASSERT_EQ(got[i * n + j], got[j * n + i]) << flags;
    }
    std::vector<double> want(n * n);
    if (flags == HKM_FLAG_TRANS_A) {
      qortransmulsymkernel(want.data(), a.data(), r, c);
    } else {
      qormultranssymkernel(want.data(), a.data(), r, c);
    }
    expectClose(got, want);
  }
}

TEST_F(HkmatrixStructure, AnOverflowingProductReportsTheErrorKind) {
  // Each term is 1e400, beyond the largest double of about 1.8e308, though the inputs are finite.
  std::vector<double> a = {1e200, 1e200}, b = {1e200, 1e200};
  HkmValue va = value(1, 2, a), vb = value(2, 1, b);
  EXPECT_NE(run(kProduct, {&va, &vb}, 0), 0);
  EXPECT_EQ(run_.errorKind, HKM_KIND_OVERFLOW);
  std::vector<double> s = {1e300};
  HkmValue vs = value(1, 1, s);
  EXPECT_NE(run(kElemMul, {&vs, &va}, 0), 0);
  EXPECT_EQ(run_.errorKind, HKM_KIND_OVERFLOW);
}

TEST_F(HkmatrixStructure, ElementwiseProductStretchesTransposesAndKeepsTheMissingRule) {
  const double m = zmissdot();
  std::vector<double> x = {1, 2, 3, 4, 5, 6}, zero = {0}, three = {3}, row = {10, 100, 1000};
  std::vector<double> col = {-1, 1}, withMiss = {0, m, 2, m, 0, 1};
  HkmValue vx = value(2, 3, x), vz = value(1, 1, zero), v3 = value(1, 1, three);
  HkmValue vrow = value(1, 3, row), vcol = value(2, 1, col), vm = value(2, 3, withMiss);
  struct Case {
    HkmValue* a;
    HkmValue* b;
    uint32_t flags;
    int32_t rows, cols;
    std::vector<double> want;
  };
  // Elements are stored by row, so x' is 1, 4, 2, 5, 3, 6 and three times it is 3, 12, 6, 15, 9,
  // 18. A row operand is repeated down the rows: 4 * 10 gives 40. Zero times missing is missing
  // without the ZEROMISS flag and 0 with it, while 3 or missing times missing stays missing either
  // way.
  const Case cases[] = {
      {&v3, &vx, 0, 2, 3, {3, 6, 9, 12, 15, 18}},
      {&vx, &v3, HKM_FLAG_TRANS_A, 3, 2, {3, 12, 6, 15, 9, 18}},  // x' * 3
      {&v3, &vx, HKM_FLAG_TRANS_B, 3, 2, {3, 12, 6, 15, 9, 18}},  // 3 * x'
      {&v3, &vx, HKM_FLAG_TRANS_A, 2, 3, {3, 6, 9, 12, 15, 18}},  // 3' is 3
      {&vx, &vrow, 0, 2, 3, {10, 200, 3000, 40, 500, 6000}},
      {&vcol, &vx, 0, 2, 3, {-1, -2, -3, 4, 5, 6}},
      {&vx, &vx, 0, 2, 3, {1, 4, 9, 16, 25, 36}},
      {&vz, &vm, 0, 2, 3, {0, m, 0, m, 0, 0}},
      {&vz, &vm, HKM_FLAG_ZEROMISS, 2, 3, {0, 0, 0, 0, 0, 0}},
      {&vm, &v3, HKM_FLAG_ZEROMISS, 2, 3, {0, m, 6, m, 0, 3}},
      {&vm, &vm, HKM_FLAG_ZEROMISS, 2, 3, {0, m, 4, m, 0, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(kElemMul, {c.a, c.b}, c.flags), 0);
    EXPECT_EQ(out_.rows, c.rows);
    EXPECT_EQ(out_.cols, c.cols);
    std::vector<double> got = result();
    for (size_t i = 0; i < got.size(); ++i) {
      // Comparing bits tells 0 from -0 and lets a NaN match itself, which == would not.
      EXPECT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(c.want[i])) << i;
    }
  }
  std::vector<double> two = {1, 2};
  // One row could stretch down, but its 2 columns do not fit the 3 of x.
  HkmValue vtwo = value(1, 2, two);
  EXPECT_NE(run(kElemMul, {&vx, &vtwo}, 0), 0);
  EXPECT_EQ(run_.errorCode, RC_BADSHAPE);
}

TEST_F(HkmatrixStructure, DirectProductRefusesAResultBeyondTheDimensionLimit) {
  std::vector<double> one = {1};
  // The result would have 70000 * 70000 = 4.9e9 rows, more than an int32_t can hold.
  HkmValue tall = value(70000, 1, one);  // never read: the size check comes first
  EXPECT_NE(run(kKron, {&tall, &tall}, 0), 0);
  EXPECT_EQ(run_.errorCode, RC_TOOLARGE);
  // No earlier run filled out_ in this test, so null shows that the refusal left no block behind.
  EXPECT_EQ(out_.data, nullptr);
}

}  // namespace
