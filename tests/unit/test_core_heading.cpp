// The one-line heading of a value, modes 1 and 2.
#include <string>

#include "core/print/heading.h"
#include "host/hksupervisor.h"
#include "platform/kernel/components.h"
#include "platform/supervisor/options.h"
#include "test_core_fixture.h"

namespace {

// Checks the heading text of a value and the centring in force while its line is written. The
// fixture gives the core its own print settings and puts lineEnd into the supervisor's line-end
// slot. lineEnd notes the centring at that moment and then calls the entry it replaced, so output
// still flows. SetUp must save that entry before replacing it, and TearDown puts it back.
HkPrintSettings* gSettings = nullptr;
int32_t gCentringAtEnd = -1;
HkFn gLineEnd = nullptr;
int32_t lineEnd(int32_t handle) {
  gCentringAtEnd = gSettings->centring;
  return reinterpret_cast<HkPrintLineEndFn*>(gLineEnd)(handle);
}

class CoreHeading : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    cs_->printLine = &settings_;
    gSettings = &settings_;
    gLineEnd = hkHostBlock()->components[HK_SUPERVISOR][HK_SLOT_PRINT_LINE_END];
    hkSlotSet<HkPrintLineEndFn>(HK_SUPERVISOR, HK_SLOT_PRINT_LINE_END, &lineEnd);
  }
  void TearDown() override {
    hkSlotSetRaw(HK_SUPERVISOR, HK_SLOT_PRINT_LINE_END, gLineEnd);
    CoreUnit::TearDown();
  }
  std::string heading(ValueDesc* v, int32_t mode) {
    hkOutSink().captureStart();
    hkLogSink().captureStart();
    qorvalheading(v, mode);
    // The two sinks are joined, so the comparison holds whichever of them receives the line.
    return out() + log();
  }
  HkPrintSettings settings_{};
};

TEST_F(CoreHeading, NamesShapesAndKinds) {
  ValueDesc* a = matrix("A", 1, 1, {1});
  EXPECT_EQ(heading(a, 1), "A      1 row       1 col     (numeric)\n");
  ValueDesc* t = matrix("#TEM1001", 2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(heading(t, 1), "_TEM1001      2 rows      3 cols    (numeric)\n");
  ValueDesc* e = qorvalnew("E", 1);
  EXPECT_EQ(heading(e, 1), "E      0 row       0 col     (type ?, size 0     )\n");
  ValueDesc* c = qorvalnew("C", 1);
  c->type = VT_CHARACTER;
  c->rows = 4;
  c->cols = 1;
  c->elemLen = 8;
  EXPECT_EQ(heading(c, 1), "C      4 rows      1 col     (character, size 8     )\n");

  FakeList list;
  list.count = 1;
  ValueDesc* l = qorvalnew("L", 1);
  l->type = VT_LIST;
  l->rows = l->cols = 1;
  l->handle = &list;
  EXPECT_EQ(heading(l, 1), "L      1 item     (list)\n");
  // The descriptor still says one row, so the 3 in the next heading can come only from the list's
  // own count.
  list.count = 3;
  EXPECT_EQ(heading(l, 1), "L      3 items    (list)\n");
  // The list is a local of this test, and the descriptor must not point to it once the test
  // returns.
  l->handle = nullptr;

  std::string why;
  ASSERT_EQ(hkOptionSet("MSGCASE", "1", &why), 0) << why;
  EXPECT_EQ(heading(c, 1), "C      4 ROWS      1 COL     (CHARACTER, SIZE 8     )\n");
  EXPECT_EQ(heading(nullptr, 1), "");
  qorvalclear(a);
  qorvalclear(t);
}

TEST_F(CoreHeading, ModeTwoCentresWhileCenterIsOn) {
  ValueDesc* a = matrix("A", 1, 1, {1});
  settings_.center = 1;
  heading(a, 1);
  EXPECT_EQ(gCentringAtEnd, 0);
  heading(a, 2);
  EXPECT_EQ(gCentringAtEnd, 1);
  // Centring was 1 when the line ended and is 0 again afterwards, so mode 2 does not leak into the
  // next line.
  EXPECT_EQ(settings_.centring, 0);
  settings_.center = 0;
  heading(a, 2);
  EXPECT_EQ(gCentringAtEnd, 0);
  qorvalclear(a);
}

}  // namespace
