// The matrix library's elementwise functions on operands large enough to
// be split over its worker threads: the core kernels' elements, counts and
// marks, the run counter, a temporary operand's storage taken over, and
// failures that leave the output alone.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "core/exec/offload_rules.h"
#include "host/hkinstance.h"
#include "host_fixture.h"
#include "platform/extensions/hkmatrix_lib.h"
#include "platform/extensions/registry.h"
#include "protocol/opcodes.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/numeric/zelemops.h"

namespace {

static_assert(OFFLOAD_TEMP_ARG1 == HKM_FLAG_TEMP_ARG1 && OFFLOAD_TEMP_ARG2 == HKM_FLAG_TEMP_ARG2 &&
              OFFLOAD_ELEMENTWISE == HKM_FLAG_ELEMENTWISE && OFFLOAD_ZEROMISS == HKM_FLAG_ZEROMISS);

using RegisterFn = int32_t(void*, int32_t*, uint32_t*, int32_t, int32_t, void*, int32_t, int32_t);
using RunFn = int32_t(void*, uint32_t, const int32_t*, const int32_t*, uint32_t, void*);
using FetchFn = int32_t(void*, int32_t*, int32_t*, int32_t*, void**, int32_t*, int32_t*, uint32_t*);
using QueryFn = int32_t(void*);

uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

// A value as the core registers it: storage from the library's heap.
struct Value {
  int32_t index = -1;
  uint32_t flags = 0;
  int32_t rows = 0;
  int32_t cols = 0;
  void* data = nullptr;
  int32_t type = VT_NUMERIC;
  int32_t elemLen = 8;
};

class HkmatrixElem : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    std::u16string name = u"hkmatrix";
    auto* ext = reinterpret_cast<HkPlatformExtension*>(
        hkExtensionOpen(name.data(), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    iface = ext->iface.word;
    heap = static_cast<HkHeap*>(iface[HK_HKMATRIX_WORK_HEAP]);
  }
  void TearDown() override {
    for (Value* v : made) {
      if (v->data != nullptr) hkHeapFree(heap, v->data);
      delete v;
    }
    hkExtensionsStepEnd();
    HostStep::TearDown();
  }
  Value* value(int32_t rows, int32_t cols, const std::vector<double>& x) {
    auto* v = new Value{-1, 0, rows, cols, nullptr};
    made.push_back(v);
    if (!x.empty()) {
      v->data = hkHeapAlloc(heap, x.size() * 8);
      std::memcpy(v->data, x.data(), x.size() * 8);
    }
    return v;
  }
  // Runs libFunc on the inputs into out, as for an elementwise operator,
  // and fetches everything back.
  int32_t run(uint32_t libFunc, std::vector<Value*> in, Value* out, uint32_t flags, int32_t* count,
              bool elementwise = true) {
    if (elementwise) flags |= HKM_FLAG_ELEMENTWISE;
    auto* reg = reinterpret_cast<RegisterFn*>(iface[HKM_REGISTER]);
    auto* go = reinterpret_cast<RunFn*>(iface[HKM_RUN]);
    auto* fetch = reinterpret_cast<FetchFn*>(iface[HKM_FETCH]);
    std::vector<int32_t> ins = {static_cast<int32_t>(in.size())};
    for (Value* v : in) {
      reg(iface, &v->index, &v->flags, v->rows, v->cols, v->data, v->type, v->elemLen);
      ins.push_back(v->index);
    }
    reg(iface, &out->index, &out->flags, out->rows, out->cols, out->data, out->type, out->elemLen);
    int32_t outs[] = {1, out->index};
    int32_t st = go(iface, libFunc, ins.data(), outs, flags, count);
    for (Value* v : in) fetch(iface, &v->index, &v->rows, &v->cols, &v->data, &v->type, &v->elemLen, &v->flags);
    fetch(iface, &out->index, &out->rows, &out->cols, &out->data, &out->type, &out->elemLen, &out->flags);
    return st;
  }
  int32_t code() { return reinterpret_cast<QueryFn*>(iface[HKM_ERROR_CODE])(iface); }
  int32_t kind() { return reinterpret_cast<QueryFn*>(iface[HKM_ERROR_KIND])(iface); }
  void** iface = nullptr;
  HkHeap* heap = nullptr;
  std::vector<Value*> made;
};

constexpr int32_t R = 600, C = 500;  // 300000 elements: several parts

std::vector<double> operand(int seed, bool zeros) {
  std::vector<double> x(R * C);
  for (int32_t k = 0; k < R * C; ++k) {
    int32_t v = (k * seed) % 23 - 11;
    x[k] = (k % 97 == 5) ? zmissdot() : (!zeros && v == 0 ? 0.5 : v);
  }
  return x;
}

// Every elementwise function gives the kernels' elements and counts, and
// the counter records each run.
TEST_F(HkmatrixElem, ResultsAreTheKernels) {
  const std::vector<double> xs = operand(7, true);
  const std::vector<double> ys = operand(5, true);
  const std::vector<double> row(ys.begin(), ys.begin() + C);
  struct Case {
    uint32_t libFunc;
    int32_t code;
    bool rowY;
  };
  const Case cases[] = {
      {1, OP_LT, false},     {4, OP_NE, true},      {8, OP_AND, false},  {9, OP_ADD, true},
      {11, OP_ELEMMUL, false}, {12, OP_DIV, false},  {12, OP_DIV, true},  {13, OP_MOD, false},
      {14, OP_ELEMPOW, false}, {15, OP_ELEMMIN, true}, {16, OP_ELEMMAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.libFunc);
    Value* x = value(R, C, xs);
    Value* y = c.rowY ? value(1, C, row) : value(R, C, ys);
    Value* out = value(0, 0, {});
    ZElemShape s{};
    ASSERT_TRUE(zelemshape(x->rows, x->cols, y->rows, y->cols, &s));
    std::vector<double> want(R * C);
    ZElemTally t;
    zelembinary(c.code, xs.data(), static_cast<const double*>(y->data), want.data(), s, 0, R * C, false,
                zmissdot(), &t);
    int32_t count = 3;
    uint64_t before = hkmRunCount(c.libFunc);
    int32_t st = run(c.libFunc, {x, y}, out, 0, &count);
    EXPECT_EQ(hkmRunCount(c.libFunc), before + 1);
    int32_t wantCode = t.zeroDivide ? RC_WARNED : t.powerFailed ? RC_WARN : 0;
    EXPECT_EQ(st != 0 ? code() : 0, wantCode);
    EXPECT_EQ(count, 3 + t.invalid);
    ASSERT_EQ(out->rows, R);
    ASSERT_EQ(out->cols, C);
    const auto* got = static_cast<const double*>(out->data);
    for (int32_t k = 0; k < R * C; ++k) ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << k;
  }
  if (::testing::Test::HasFailure()) return;
  // A zero divisor warns once, from the library.
  EXPECT_NE(log().find("WARNING 178-31"), std::string::npos);

  // ANY and ALL, with the deciding element in the last part or nowhere.
  std::vector<double> ramp(R * C);
  for (int32_t k = 0; k < R * C; ++k) ramp[k] = k;
  Value* z = value(R, C, ramp);
  Value* last = value(1, 1, {R * C - 1.0});
  struct Scan {
    uint32_t libFunc;
    double answer;
  };
  for (Scan c : {Scan{21, 0.0}, Scan{22, 1.0}, Scan{25, 0.0}, Scan{26, 1.0}, Scan{27, 0.0}, Scan{30, 0.0}}) {
    Value* out = value(0, 0, {});
    ASSERT_EQ(run(c.libFunc, {z, last}, out, 0, nullptr), 0);
    EXPECT_EQ(static_cast<const double*>(out->data)[0], c.answer) << c.libFunc;
  }

  // The math functions; a missing element is copied, an invalid one fails.
  for (uint32_t f = 44; f <= 48; ++f) {
    std::vector<double> pos(R * C);
    for (int32_t k = 0; k < R * C; ++k) pos[k] = k % 101 == 3 ? zmissdot() : (k % 37) / 7.0 + 0.25;
    Value* v = value(R, C, pos);
    Value* out = value(0, 0, {});
    std::vector<double> want(R * C);
    zelemunary(static_cast<int32_t>(f) - 44 + OP_ABS, pos.data(), want.data(), 0, R * C);
    ASSERT_EQ(run(f, {v}, out, 0, nullptr), 0) << f;
    const auto* got = static_cast<const double*>(out->data);
    for (int32_t k = 0; k < R * C; ++k) ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << f << " " << k;
  }
}

// Which storage takes the result, and what a failure leaves.
TEST_F(HkmatrixElem, StorageAndFailures) {
  const std::vector<double> xs = operand(7, false);
  // A temporary operand gives its storage to the result.
  Value* t = value(R, C, xs);
  Value* one = value(1, 1, {1.0});
  void* storage = t->data;
  Value* out = value(2, 2, {9, 9, 9, 9});
  ASSERT_EQ(run(9, {t, one}, out, HKM_FLAG_TEMP_ARG1, nullptr), 0);
  EXPECT_EQ(out->data, storage);
  EXPECT_EQ(t->data, nullptr);
  EXPECT_EQ(t->type, VT_UNDEFINED);
  // With a warning the temporary keeps the result it holds (for the
  // report of the operands) and the output gets a copy.
  Value* t2 = value(R, C, xs);
  Value* zero = value(1, 1, {0.0});
  Value* out2 = value(0, 0, {});
  int32_t count = 0;
  ASSERT_NE(run(12, {t2, zero}, out2, HKM_FLAG_TEMP_ARG1, &count), 0);
  EXPECT_EQ(code(), RC_WARNED);
  EXPECT_EQ(count, R * C);
  ASSERT_NE(t2->data, nullptr);
  ASSERT_NE(out2->data, nullptr);
  EXPECT_NE(out2->data, t2->data);
  EXPECT_EQ(bitsOf(static_cast<const double*>(out2->data)[R * C - 1]), MISSING_DOT_BITS);
  // ZEROMISS reaches #.
  Value* m = value(1, 2, {zmissdot(), 2.0});
  Value* z2 = value(1, 2, {0.0, 0.0});
  Value* out3 = value(0, 0, {});
  ASSERT_EQ(run(11, {m, z2}, out3, HKM_FLAG_ZEROMISS, nullptr), 0);
  EXPECT_EQ(static_cast<const double*>(out3->data)[0], 0.0);
  // For the matrix products, function 11 is a scalar times a matrix, here
  // with the matrix transposed.
  Value* a = value(2, 3, {1, 2, 3, 4, 5, 6});
  Value* two = value(1, 1, {2.0});
  Value* out5 = value(0, 0, {});
  ASSERT_EQ(run(11, {a, two}, out5, HKM_FLAG_TRANS_A, nullptr, false), 0);
  EXPECT_EQ(out5->rows, 3);
  EXPECT_EQ(static_cast<const double*>(out5->data)[1], 8.0);
  // An overflow in the last part fails the run; the output is untouched.
  std::vector<double> big(R * C, 1.0);
  big.back() = 1e308;
  Value* b = value(R, C, big);
  Value* out4 = value(1, 1, {5.0});
  void* kept = out4->data;
  EXPECT_NE(run(9, {b, b}, out4, 0, nullptr), 0);
  EXPECT_EQ(kind(), HKM_KIND_OVERFLOW);
  EXPECT_EQ(out4->data, kept);
  EXPECT_EQ(out4->rows, 1);
  // Shapes that do not conform, and an invalid logarithm.
  Value* row = value(1, 3, {1, 2, 3});
  EXPECT_NE(run(10, {b, row}, out4, 0, nullptr), 0);
  EXPECT_EQ(code(), RC_BADSHAPE);
  Value* neg = value(1, 3, {-1, 2, 0});
  count = 9;
  EXPECT_NE(run(46, {neg}, out4, 0, &count), 0);
  EXPECT_EQ(code(), RC_BADVALUE);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out4->data, kept);
}

}  // namespace
