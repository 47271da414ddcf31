// CALL LMS and CALL LTS where a program cannot reach: no object root, an
// output system that refuses every operation, option elements that are
// infinite or NaN, and the widths of the Number column as the output
// calls carry them; the Number column of the MCD's Distances table.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/step/service_vector.h"
#include "host/hkkernel.h"
#include "host/hkoutput.h"
#include "platform/kernel/components.h"
#include "platform/kernel/objects.h"
#include "platform/output/output.h"
#include "protocol/rc.h"
#include "robust/robcalls.h"
#include "robust/robmodule.h"
#include "robust/robout.h"
#include "test_core_fixture.h"

namespace {

HkObject* noRoot() { return nullptr; }

// An output system whose every operation fails; creation on the root
// gives a manager that refuses everything.
uint64_t refuse(void*, void*, void*, uint64_t, uint64_t) { return static_cast<uint32_t>(-1); }
uint64_t createRefusing(void*, void*, void*, uint64_t count, uint64_t word) {
  auto* attrs = reinterpret_cast<HkOutAttr*>(word);
  static HkMethodTableDef methods({{HK_OUT_CREATE, &refuse}, {HK_OUT_CLOSE, &refuse}, {HK_OUT_LINE, &refuse},
                                   {HK_OUT_WHOLE_MATRIX, &refuse}, {HK_OUT_BIND, &refuse},
                                   {HK_OUT_DELIVER, &refuse}, {HK_M_RELEASE, &refuse}},
                                  nullptr);
  static HkObject manager{methods.table()};
  for (uint64_t i = 0; i < count; ++i) {
    if (attrs[i].id == HK_OA_OUT) attrs[i].v.object = &manager;
  }
  return 0;
}
HkObject* refusingRoot() {
  static HkMethodTableDef t({{HK_M_CREATE, &createRefusing}}, nullptr);
  static HkObject root{t.table()};
  return &root;
}

class RobustLms : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    ASSERT_EQ(hkVectorRegister(SVCID_CORE, &qorservicevector, nullptr), 0);
  }
  void TearDown() override {
    hkSlotSet<HkObjRootGetFn>(HK_OBJ_ROOT, HK_SLOT_OBJ_ROOT_GET, &hkObjRootGetImpl);
    hkVectorUnregister(SVCID_CORE);
    CoreUnit::TearDown();
  }
  int32_t call(ModuleFn fn, std::vector<ValueDesc*> args) {
    int32_t n = static_cast<int32_t>(args.size());
    return fn(args.data(), &n);
  }
  std::vector<double> result(int k) {
    const ValueDesc* v = cs_->slots[k - 1];
    const auto* d = static_cast<const double*>(v->data);
    return d == nullptr ? std::vector<double>() : std::vector<double>(d, d + int64_t{v->rows} * v->cols);
  }
  // The three outputs of a call, missing values as one bit pattern.
  std::vector<uint64_t> outputs() {
    std::vector<uint64_t> all;
    for (int k = 1; k <= 3; ++k) {
      for (double x : result(k)) all.push_back(std::isnan(x) ? 1 : std::bit_cast<uint64_t>(x));
    }
    return all;
  }
  ValueDesc* y7() { return matrix("Y", 7, 1, {2.5, 1.25, 3.75, 3, 40, 2, 2.75}); }
  // One table column "Number" of the width, and a row for each of the n
  // observations.
  static void expectNumberWidth(const std::vector<HkOutCallRecord>& calls, int32_t n, int32_t width) {
    int found = 0, rows = 0;
    for (const HkOutCallRecord& r : calls) {
      std::string t = hkOutCallText(r);
      if (r.op == HK_OUT_COLUMN && t.find("\"Number\"") != std::string::npos) {
        EXPECT_NE(t.find("(272 " + std::to_string(width) + ")"), std::string::npos) << n << ": " << t;
        ++found;
      }
      rows += r.op == HK_OUT_ROWS;
    }
    EXPECT_EQ(found, 1) << n;
    EXPECT_GE(rows, n) << n;
  }
};

TEST_F(RobustLms, NoObjectRootGivesNoOutput) {
  hkSlotSet<HkObjRootGetFn>(HK_OBJ_ROOT, HK_SLOT_OBJ_ROOT_GET, &noRoot);
  ValueDesc* opt = matrix("OPT", 1, 1, {0});
  ValueDesc* y = y7();
  EXPECT_EQ(call(&zroblms, {opt, y}), RC_NOOUTPUT);
  EXPECT_EQ(call(&zroblts, {opt, y}), RC_NOOUTPUT);
  // The argument checks come first.
  ValueDesc* row = matrix("R", 1, 3, {1, 2, 3});
  EXPECT_EQ(call(&zroblms, {opt, row}), RC_BADSHAPE);
  qorvalclear(opt);
  qorvalclear(y);
  qorvalclear(row);
}

TEST_F(RobustLms, RefusedOutputLeavesTheNumbersComputed) {
  // Print level 5 with both least-squares fits and their tests.
  ValueDesc* opt = matrix("OPT", 1, 8, {0, 5, 3, 0, 0, 0, 0, 3});
  ValueDesc* y = y7();
  ASSERT_EQ(call(&zroblms, {opt, y}), RC_OK);
  const std::vector<uint64_t> want = outputs();
  ASSERT_EQ(call(&zroblts, {opt, y}), RC_OK);
  const std::vector<uint64_t> wantLts = outputs();
  hkSlotSet<HkObjRootGetFn>(HK_OBJ_ROOT, HK_SLOT_OBJ_ROOT_GET, &refusingRoot);
  ASSERT_EQ(call(&zroblms, {opt, y}), RC_OK);
  EXPECT_EQ(outputs(), want);
  ASSERT_EQ(call(&zroblts, {opt, y}), RC_OK);
  EXPECT_EQ(outputs(), wantLts);
  EXPECT_EQ(result(1)[0], 4.0);  // h
  qorvalclear(opt);
  qorvalclear(y);
}

TEST_F(RobustLms, InfiniteAndNaNOptionsAreNotGiven) {
  ValueDesc* y = y7();
  ValueDesc* opt = matrix("OPT", 21, 1, std::vector<double>(21, 0.0));
  ASSERT_EQ(call(&zroblms, {opt, y}), RC_OK);
  const std::vector<uint64_t> want = outputs();
  const double specials[] = {HUGE_VAL, -HUGE_VAL, std::numeric_limits<double>::quiet_NaN()};
  auto* o = static_cast<double*>(opt->data);
  for (int m = 0; m < 21; ++m) {
    for (double v : specials) {
      o[m] = v;
      ASSERT_EQ(call(&zroblms, {opt, y}), RC_OK) << m + 1;
      EXPECT_EQ(outputs(), want) << "element " << m + 1 << " = " << v;
      o[m] = 0;
    }
  }
  // In y, the start subset and x they are missing values.
  double* yd = static_cast<double*>(y->data);
  yd[3] = HUGE_VAL;
  EXPECT_EQ(call(&zroblms, {opt, y}), RC_MISSING);
  yd[3] = 3;
  ValueDesc* x = matrix("X", 7, 1, {1, 2, 3, 4, 5, 6, 7});
  ValueDesc* sorb = matrix("S", 1, 2, {1, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(call(&zroblms, {opt, y, x, sorb}), RC_MISSING);
  static_cast<double*>(x->data)[6] = -HUGE_VAL;
  EXPECT_EQ(call(&zroblts, {opt, y, x}), RC_MISSING);
  for (ValueDesc* v : {y, opt, x, sorb}) qorvalclear(v);
}

TEST_F(RobustLms, NumberColumnWidths) {
  struct Case {
    int32_t n;
    int32_t width;
  };
  for (Case c : {Case{998, 3}, Case{999, 4}, Case{9998, 4}, Case{9999, 5}}) {
    std::vector<double> v(static_cast<size_t>(c.n));
    for (int32_t i = 0; i < c.n; ++i) v[static_cast<size_t>(i)] = std::fmod(i * 7919.0, 1009.0);
    ValueDesc* y = matrix("Y", c.n, 1, v);
    ValueDesc* opt = matrix("OPT", 1, 2, {0, 2});
    hkOutCaptureStart();
    ASSERT_EQ(call(&zroblms, {opt, y}), RC_OK);
    expectNumberWidth(hkOutCaptureStop(), c.n, c.width);
    qorvalclear(y);
    qorvalclear(opt);
  }
}

}  // namespace

namespace {

class RobustMcdCall : public RobustLms {};

// The Number column of the MCD's Distances table: 3 wide up to 998
// observations, 4 up to 9998, then 5.
TEST_F(RobustMcdCall, DistancesNumberColumnWidths) {
  struct Case {
    int32_t n;
    int32_t width;
  };
  for (Case c : {Case{998, 3}, Case{999, 4}, Case{9998, 4}, Case{9999, 5}}) {
    std::vector<double> v(static_cast<size_t>(c.n));
    for (int32_t i = 0; i < c.n; ++i) v[static_cast<size_t>(i)] = std::fmod(i * 7919.0, 1009.0);
    ValueDesc* x = matrix("X", c.n, 1, v);
    ValueDesc* opt = matrix("OPT", 1, 1, {2});
    hkOutCaptureStart();
    ASSERT_EQ(call(&zrobmcd, {opt, x}), RC_OK);
    expectNumberWidth(hkOutCaptureStop(), c.n, c.width);
    qorvalclear(x);
    qorvalclear(opt);
  }
}

}  // namespace
