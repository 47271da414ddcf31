// Result slots and their size limits, work memory and step memory.
#include "core/step/memory.h"
#include "core/step/values.h"
#include "host/unwind.h"
#include "test_core_fixture.h"

namespace {

using CoreResults = CoreUnit;

TEST_F(CoreResults, SlotNumbersChooseTheByteOrTheElementLimit) {
  struct Case {
    int32_t k, rows, cols, elemLen;
    bool granted;
    int64_t refused;  // lastRefused after a refusal: the bytes asked for
  };
  const Case cases[] = {
      {1, 46341, 46341, 8, false, 17179906248},         // above 2147483647 bytes
      {-1, 46341, 46341, 8, false, 17179906248},        // above 2147483647 elements too
      {1, 20000, 20000, 8, false, 3200000000},          // above the byte limit
      {-1, 20000, 20000, 8, true, 0},                   // but 4e8 elements
      {1, 16383, 16384, 8, true, 0},                    // just under 2^31 bytes
      {-3, 50000, 50000, 3, false, 7500000000},
      {-3, 40000, 40000, 3, true, 0},
      {8, 1, 1, 8, true, 0},
  };
  for (const Case& c : cases) {
    fail_.lastRefused = 0;
    void* p = c.elemLen == 8 && c.k != -3 ? static_cast<void*>(qorresnum(c.k, c.rows, c.cols))
                                          : static_cast<void*>(qorreschar(c.k, c.rows, c.cols, c.elemLen));
    EXPECT_EQ(p != nullptr, c.granted) << c.k << " " << c.rows;
    EXPECT_EQ(fail_.lastRefused, c.refused) << c.k << " " << c.rows;
    EXPECT_EQ(qorallocfailsize(), c.refused);
    if (p != nullptr) {
      int32_t slot = c.k < 0 ? -c.k : c.k;
      EXPECT_EQ(qorresdata(slot), p);
      qorvalclear(cs_->slots[slot - 1]);
    }
  }
  EXPECT_TRUE(heap_.live.empty());
}

TEST_F(CoreResults, ShapesAndRefusals) {
  double* p = qorresnum(1, 0, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cs_->slots[0]->type, VT_UNDEFINED);
  EXPECT_EQ(cs_->slots[0]->cols, 5);

  EXPECT_EQ(qorresnum(1, -1, 5), nullptr);
  EXPECT_EQ(cs_->allocRefused, 1);
  EXPECT_NE(log().find("2147483647"), std::string::npos) << log();
  EXPECT_EQ(qorreschar(2, 1, 1, -1), nullptr);

  // Slots outside 1-8 are refused, whatever the sign.
  EXPECT_EQ(qorresnum(9, 1, 1), nullptr);
  EXPECT_EQ(qorresnum(-9, 1, 1), nullptr);
  EXPECT_EQ(qorresnum(0, 1, 1), nullptr);
  EXPECT_EQ(qorresdata(9), nullptr);

  // A refused block: null, and its size is remembered.
  heap_.failAfter = 0;
  EXPECT_EQ(qorresnum(2, 10, 10), nullptr);
  EXPECT_EQ(qorallocfailsize(), 800);
  heap_.failAfter = -1;

  // A new result frees what the slot held.
  char* c = qorreschar(3, 2, 2, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(cs_->slots[2]->type, VT_CHARACTER);
  EXPECT_EQ(cs_->slots[2]->elemLen, 3u);
  ASSERT_NE(qorresnum(3, 1, 1), nullptr);
  EXPECT_EQ(heap_.live.size(), 2u);

  // A buffer of the caller becomes the slot's data; on refusal it stays the caller's.
  void* buf = nullptr;
  qortmpget(&buf, 16);
  EXPECT_EQ(qorresnumbuf(4, 1, 2, static_cast<double*>(buf)), 0);
  EXPECT_EQ(qorresdata(4), buf);
  EXPECT_EQ(qorresnumbuf(-4, 1, 2, static_cast<double*>(buf)), 1);
  EXPECT_EQ(qorrescharbuf(4, -1, 2, 3, nullptr), 1);
  EXPECT_EQ(qorresdata(4), buf);

  qorrestbl(5, nullptr);
  EXPECT_EQ(cs_->slots[4]->type, VT_TABLE);
  EXPECT_EQ(cs_->slots[4]->rows, INT32_MIN);
}

TEST_F(CoreResults, WorkAndStepMemory) {
  void* cell = nullptr;
  qortmpfree(&cell);  // nothing to free
  qortmpfree(nullptr);
  ASSERT_NE(qortmpget(&cell, 24), nullptr);
  qortmpfree(&cell);
  EXPECT_EQ(cell, nullptr);
  qortmpfree(&cell);
  EXPECT_TRUE(heap_.live.empty());

  void* from = reinterpret_cast<void*>(0x40);
  void* to = nullptr;
  qorptrtake(&from, &to);
  EXPECT_EQ(to, reinterpret_cast<void*>(0x40));
  EXPECT_EQ(from, nullptr);
  qorptrtake(&from, &to);
  EXPECT_EQ(to, reinterpret_cast<void*>(0x40));

  auto* b = static_cast<uint8_t*>(qormemget(-2400));
  EXPECT_EQ(hkPoolStore(cs_->memPool)->blockSize(b), 2400u);
  bool zero = true;
  for (int i = 0; i < 2400; ++i) zero = zero && b[i] == 0;
  EXPECT_TRUE(zero);
  uint64_t n = poolBlocks();
  qormemfree(b, 0);
  EXPECT_EQ(poolBlocks(), n - 1);
}

TEST_F(CoreResults, AnExhaustedStepPoolEndsTheStep) {
  HkPool* pool = cs_->memPool;
  cs_->memPool = nullptr;
  EXPECT_THROW(qormemget(16), HkStepAbort);
  cs_->memPool = pool;
  EXPECT_NE(log().find("exhausted"), std::string::npos) << log();
}

}  // namespace
