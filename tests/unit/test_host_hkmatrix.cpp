// The external matrix library: registration, runs by function number,
// output storage from the work heap, error reports and the run counter.
#include <gtest/gtest.h>

#include <cstring>

#include "host/hkinstance.h"
#include "platform/extensions/hkmatrix_lib.h"
#include "platform/extensions/registry.h"
#include "platform/kernel/host.h"
#include "protocol/rc.h"

namespace {

// The tests use 499 as a function number that is not offered, so it must stay out of this table.
constexpr uint32_t kDouble = 500;
constexpr uint32_t kFailOverflow = 501;
constexpr uint32_t kFailCode = 502;

// out[0] = 2 * in[0]
int32_t doubleIt(HkmRun& run) {
  const HkmValue* a = run.in[0];
  // The output takes the shape of the input, and its storage has to be requested before anything
  // is written. A null result ends the function with 1, which marks the run as failed.
  double* r = hkmNumOutput(run, run.out[0], a->rows, a->cols);
  if (r == nullptr) return 1;
  const double* x = static_cast<const double*>(a->data);
  for (int32_t i = 0; i < a->rows * a->cols; ++i) r[i] = 2 * x[i];
  return 0;
}

// Sets only the error kind, while failCode sets only the error code, so a test can tell the two
// reports apart. The nonzero return is what both have in common.
int32_t failOverflow(HkmRun& run) {
  run.errorKind = HKM_KIND_OVERFLOW;
  return 1;
}

int32_t failCode(HkmRun& run) {
  run.errorCode = RC_BADSHAPE;
  return 1;
}

constexpr HkmLibEntry kRows[] = {
    {kDouble, "double", &doubleIt},
    {kFailOverflow, "fail overflow", &failOverflow},
    {kFailCode, "fail code", &failCode},
};
// The count is written by hand and has to follow the number of rows above.
constexpr HkmLibTable kTable = {kRows, 3};

// The interface is an array of untyped words. The compiler cannot check that Fn fits the word w,
// so each alias below must match the signature of the word it is used for.
template <typename Fn>
Fn* wordOf(void** iface, int w) {
  return reinterpret_cast<Fn*>(iface[w]);
}

using RegisterFn = int32_t(void*, int32_t*, uint32_t*, int32_t, int32_t, void*, int32_t, int32_t);
using RunFn = int32_t(void*, uint32_t, const int32_t*, const int32_t*, uint32_t, void*);
using FetchFn = int32_t(void*, int32_t*, int32_t*, int32_t*, void**, int32_t*, int32_t*, uint32_t*);
using QueryFn = int32_t(void*);
using OffersFn = int32_t(void*, uint32_t);

class HkmatrixLib : public ::testing::Test {
 protected:
  void SetUp() override {
    hkHostInit();
    // The test table is installed before the extension is opened and taken out again in TearDown,
    // so its function numbers do not reach other tests.
    hkmLibTestTableSet(&kTable);
    std::u16string name = u"hkmatrix";
    ext = reinterpret_cast<HkPlatformExtension*>(
        hkExtensionOpen(name.data(), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    iface = ext->iface.word;
  }
  void TearDown() override {
    hkmLibTestTableSet(nullptr);
    hkExtensionsStepEnd();
  }
  HkPlatformExtension* ext = nullptr;
  void** iface = nullptr;
};

TEST_F(HkmatrixLib, RunsAFunctionAndGivesOutputsBack) {
  auto* reg = wordOf<RegisterFn>(iface, HKM_REGISTER);
  auto* run = wordOf<RunFn>(iface, HKM_RUN);
  auto* fetch = wordOf<FetchFn>(iface, HKM_FETCH);
  auto* offers = wordOf<OffersFn>(iface, HKM_OFFERS);
  EXPECT_EQ(offers(iface, kDouble), 1);
  EXPECT_EQ(offers(iface, 499), 0);

  double x[6] = {1, 2, 3, 4, 5, 6};
  int32_t inIndex = -1, outIndex = -1;
  uint32_t flags = 0;
  ASSERT_EQ(reg(iface, &inIndex, &flags, 2, 3, x, 'n', 8), 0);
  // The output is registered as 0 by 0 without data. Its shape and storage come from the run.
  ASSERT_EQ(reg(iface, &outIndex, &flags, 0, 0, nullptr, 'n', 8), 0);
  EXPECT_NE(inIndex, outIndex);
  // Each list starts with its count, so this is one input followed by its index.
  int32_t in[] = {1, inIndex};
  int32_t out[] = {1, outIndex};
  // The counter is compared with its value before the run, so earlier runs of the same function do
  // not matter.
  uint64_t before = hkmRunCount(kDouble);
  ASSERT_EQ(run(iface, kDouble, in, out, 0, nullptr), 0);
  EXPECT_EQ(hkmRunCount(kDouble), before + 1);

  int32_t rows = 0, cols = 0, type = 0, elemLen = 0;
  void* data = nullptr;
  ASSERT_EQ(fetch(iface, &outIndex, &rows, &cols, &data, &type, &elemLen, &flags), 0);
  // Fetching gives up the place: the index goes back to -1, and a later use has to register again.
  EXPECT_EQ(outIndex, -1);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(type, 'n');
  EXPECT_EQ(static_cast<double*>(data)[5], 12.0);
  auto* heap = static_cast<HkHeap*>(iface[HK_HKMATRIX_WORK_HEAP]);
  // After the fetch the caller owns the output, which came from the library's work heap and must
  // go back to that heap.
  hkHeapFree(heap, data);
  ASSERT_EQ(fetch(iface, &inIndex, &rows, &cols, &data, &type, &elemLen, &flags), 0);
  // An input comes back as the caller's own array and not as a copy. It lies on the stack here, so
  // it is not freed.
  EXPECT_EQ(data, x);
}

// Two descriptors that start with the same index (a new anonymous one
// starts with 0) get places of their own; the same descriptor registered
// twice keeps its place.
TEST_F(HkmatrixLib, ValuesWithTheSameStartingIndexStayApart) {
  auto* reg = wordOf<RegisterFn>(iface, HKM_REGISTER);
  auto* fetch = wordOf<FetchFn>(iface, HKM_FETCH);
  double x[2] = {1, 2};
  double y[2] = {3, 4};
  int32_t first = 0, second = 0;
  uint32_t flags = 0;
  ASSERT_EQ(reg(iface, &first, &flags, 1, 2, x, 'n', 8), 0);
  ASSERT_EQ(reg(iface, &second, &flags, 1, 2, y, 'n', 8), 0);
  EXPECT_NE(first, second);
  int32_t again = first;
  // first now holds the place it was given and not 0, and registering it again must leave that
  // number unchanged.
  ASSERT_EQ(reg(iface, &first, &flags, 1, 2, x, 'n', 8), 0);
  EXPECT_EQ(first, again);
  int32_t rows = 0, cols = 0, type = 0, elemLen = 0;
  void* data = nullptr;
  ASSERT_EQ(fetch(iface, &first, &rows, &cols, &data, &type, &elemLen, &flags), 0);
  EXPECT_EQ(data, x);
  ASSERT_EQ(fetch(iface, &second, &rows, &cols, &data, &type, &elemLen, &flags), 0);
  EXPECT_EQ(data, y);
}

TEST_F(HkmatrixLib, ReportsErrorKindsAndCodes) {
  auto* run = wordOf<RunFn>(iface, HKM_RUN);
  auto* kind = wordOf<QueryFn>(iface, HKM_ERROR_KIND);
  auto* clear = wordOf<QueryFn>(iface, HKM_ERROR_CLEAR);
  auto* code = wordOf<QueryFn>(iface, HKM_ERROR_CODE);
  // A list with count 0: these runs have neither inputs nor outputs.
  int32_t none[] = {0};
  EXPECT_NE(run(iface, kFailOverflow, none, none, 0, nullptr), 0);
  EXPECT_EQ(kind(iface), HKM_KIND_OVERFLOW);
  // The kind survives being read and goes only when cleared. Without this call the check for 0
  // after the next failure could see the old overflow.
  clear(iface);
  EXPECT_EQ(kind(iface), 0);
  EXPECT_NE(run(iface, kFailCode, none, none, 0, nullptr), 0);
  EXPECT_EQ(kind(iface), 0);
  EXPECT_EQ(code(iface), RC_BADSHAPE);
  // An unknown function and an unregistered input fail without a crash.
  EXPECT_NE(run(iface, 499, none, none, 0, nullptr), 0);
  // One input with index 77, which was never registered. The run has to refuse it with
  // RC_BADVALUE.
  int32_t bad[] = {1, 77};
  EXPECT_NE(run(iface, kDouble, bad, none, 0, nullptr), 0);
  EXPECT_EQ(code(iface), RC_BADVALUE);
}

}  // namespace
