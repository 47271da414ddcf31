// The ORPOL module: its kernel's results and its entry's answers.
#include <cmath>
#include <vector>

#include "core/step/service_vector.h"
#include "host/hkkernel.h"
#include "orpol/orpmodule.h"
#include "orpol/orpol.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

TEST(OrpolCore, OrthonormalColumnsAndZeroColumnsBeyondTheSupportedDegrees) {
  // Two distinct points of positive weight support degrees 0 and 1; the
  // zero-weight point's row comes from the same polynomials.
  const double x[] = {1, 1, 2, 5};
  const double w[] = {1, 2, 1, 0};
  std::vector<double> work(4), p(4 * 4, 99);
  ASSERT_EQ(zorpolcore(x, 4, 3, w, work.data(), p.data()), ORP_OK);
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(p[i * 4], 0.5) << i;
    EXPECT_EQ(p[i * 4 + 2], 0) << i;
    EXPECT_EQ(p[i * 4 + 3], 0) << i;
  }
  double norm = 0, dot = 0;
  for (int i = 0; i < 4; ++i) {
    norm += w[i] * p[i * 4 + 1] * p[i * 4 + 1];
    dot += w[i] * p[i * 4 + 1] * p[i * 4];
  }
  EXPECT_NEAR(norm, 1, 1e-15);
  EXPECT_NEAR(dot, 0, 1e-15);
  // Degree 1 is linear in x with a positive slope: the point at 5 lies on it.
  double slope = (p[2 * 4 + 1] - p[0 * 4 + 1]) / (2 - 1);
  EXPECT_GT(slope, 0);
  EXPECT_NEAR(p[3 * 4 + 1], p[0 * 4 + 1] + 4 * slope, 1e-14);
}

TEST(OrpolCore, DefaultDegreeAndFailures) {
  const double x[] = {3, 1, 2};
  const double ones[] = {1, 1, 1};
  std::vector<double> work(3), p(9);
  // k = 0 asks for min(n, 20) - 1 = 2.
  ASSERT_EQ(zorpolcore(x, 3, 0, ones, work.data(), p.data()), ORP_OK);
  EXPECT_NEAR(p[1 * 3 + 1], -std::sqrt(0.5), 1e-15);  // x = 1, degree 1
  EXPECT_NEAR(p[1 * 3 + 2], std::sqrt(1.0 / 6), 1e-15);

  EXPECT_EQ(zorpolcore(x, 3, 2, ones, work.data(), nullptr), ORP_NORESULT);
  const double negative[] = {1, -1, 1};
  EXPECT_EQ(zorpolcore(x, 3, 2, negative, work.data(), p.data()), ORP_NEGWEIGHT);
  const double zeros[] = {0, 0, 0};
  EXPECT_EQ(zorpolcore(x, 3, 2, zeros, work.data(), p.data()), ORP_DEGENERATE);
  EXPECT_EQ(zorpolcore(x, 0, 2, ones, work.data(), p.data()), ORP_DEGENERATE);
  // Weights too small to form a norm.
  const double tiny[] = {1e-320, 0, 0};
  EXPECT_EQ(zorpolcore(x, 3, 2, tiny, work.data(), p.data()), ORP_DEGENERATE);
}

using OrpolEntry = HostStep;

TEST_F(OrpolEntry, DescribesItsFunctionAndHandsOverItsCallback) {
  auto* table = static_cast<FuncTableAnswer*>(zorpmodhandler(MH_DESCRIBE));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->count, 1u);
  ASSERT_EQ(table->table, OrpolFunctionTable);
  EXPECT_STREQ(table->table[0].name, "ORPOL");
  EXPECT_EQ(table->table[0].minArgs, 1);
  EXPECT_EQ(table->table[0].maxArgs, 3);
  EXPECT_EQ(table->table[0].letter, 0x49u);
  EXPECT_EQ(table->table[0].kind, FD_FUNCTION);
  EXPECT_EQ(table->table[0].argTypes, 0x49u);
  auto* cb = static_cast<CallbackAnswer*>(zorpmodhandler(MH_CALLBACKS));
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->fn[0], &zorpol);
  EXPECT_EQ(zorpmodhandler(3), nullptr);
  hkPoolFree(zhostblock->answerPool, table);
  hkPoolFree(zhostblock->answerPool, cb);
}

// A work heap whose blocks come filled with a pattern, not zeros: what a
// result holds is what the function wrote.
struct DirtyHeap : HkHeap {
  static void* alloc(HkHeap*, uint64_t size, uint32_t) {
    void* p = std::malloc(size > 0 ? size : 1);
    std::memset(p, 0xA5, size);
    return p;
  }
  static void free(HkHeap*, void* block) { std::free(block); }
  static void release(HkHeap*) {}
  static void* grow(HkHeap*, void*, uint64_t) { return nullptr; }
  static constexpr HkHeapEntries kEntries = {nullptr, nullptr, &release, &alloc, &free, &grow};
  DirtyHeap() { entries = &kEntries; }
};

class OrpolCall : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    cs_->workHeap = &dirty_;
    ASSERT_EQ(hkVectorRegister(SVCID_CORE, &qorservicevector, nullptr), 0);
  }
  void TearDown() override {
    hkVectorUnregister(SVCID_CORE);
    for (ValueDesc* s : cs_->slots) qorvalclear(s);
    CoreUnit::TearDown();
  }
  DirtyHeap dirty_;
};

TEST_F(OrpolCall, OnePointWritesEveryElementOfItsRow) {
  ValueDesc* x = matrix("X", 1, 1, {5});
  ValueDesc* k = matrix("K", 1, 1, {3});
  ValueDesc* args[] = {x, k};
  int32_t n = 2;
  ASSERT_EQ(zorpol(args, &n), RC_OK);
  ValueDesc* out = cs_->slots[0];
  ASSERT_EQ(out->rows, 1);
  ASSERT_EQ(out->cols, 4);
  const auto* p = static_cast<const double*>(out->data);
  EXPECT_EQ(p[0], 5);
  for (int j = 1; j < 4; ++j) EXPECT_EQ(p[j], 0) << j;
  // Columns beyond the supported degrees are written too.
  ValueDesc* x3 = matrix("Y", 1, 3, {1, 1, 2});
  ValueDesc* args3[] = {x3, k};
  ASSERT_EQ(zorpol(args3, &n), RC_OK);
  p = static_cast<const double*>(cs_->slots[0]->data);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i * 4 + 2], 0) << i;
    EXPECT_EQ(p[i * 4 + 3], 0) << i;
  }
  for (ValueDesc* v : {x, k, x3}) qorvalclear(v);
}

}  // namespace
