// Pools and heaps: zero-filled blocks, the flag words the deliverables
// pass, constant-time reuse of small blocks, growing in place or failing,
// and refusal of blocks a store does not own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/hostblock.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host_fixture.h"
#include "platform/kernel/memory.h"

namespace {

bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(HostMemory, SizeClassesCoverEverySmallSize) {
  for (uint64_t size = 0; size <= HkBlockStore::kSmallLimit; size += size < 600 ? 1 : 97) {
    int cls = HkBlockStore::classOf(size);
    ASSERT_GE(cls, 0);
    ASSERT_LT(cls, HkBlockStore::kClasses);
    EXPECT_GE(HkBlockStore::classSize(cls), size);
    if (cls > 0) {
      EXPECT_LT(HkBlockStore::classSize(cls - 1), size);
    }
  }
  EXPECT_EQ(HkBlockStore::classOf(HkBlockStore::kSmallLimit), HkBlockStore::kClasses - 1);
}

TEST(HostMemory, PoolBlocksComeBackZeroFilled) {
  HkPool* pool = hkPoolNew("test pool");
  ASSERT_NE(pool, nullptr);
  const uint32_t flags[] = {HK_POOL_STEP, HK_POOL_MEM, HK_POOL_ANSWER, 0x2004};
  const uint64_t sizes[] = {1, 16, 400, 2192, 70000};
  for (uint32_t f : flags) {
    for (uint64_t size : sizes) {
      auto* p = static_cast<unsigned char*>(hkPoolAlloc(pool, size, f));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(allZero(p, size));
      std::memset(p, 0xAB, size);  // dirty it, then give it back
      hkPoolFree(pool, p, f == 0x2004 ? static_cast<int64_t>(size) : -1);
    }
  }
  // A block from the free list is zero-filled again.
  for (uint64_t size : sizes) {
    void* p = hkPoolAlloc(pool, size, HK_POOL_MEM);
    EXPECT_TRUE(allZero(p, size));
    hkPoolFree(pool, p);
  }
  EXPECT_EQ(hkPoolStore(pool)->blocksInUse(), 0u);
  hkPoolDelete(pool);
}

TEST(HostMemory, SmallBlocksAreReusedInOrder) {
  if (HkBlockStore::exact()) GTEST_SKIP() << "exact-size blocks are never reused";
  HkBlockStore store("reuse");
  void* a = store.allocate(40);
  void* b = store.allocate(40);
  ASSERT_TRUE(store.release(a, -1));
  ASSERT_TRUE(store.release(b, -1));
  EXPECT_EQ(store.allocate(48), b);  // same class: last freed, first reused
  EXPECT_EQ(store.allocate(33), a);
}

TEST(HostMemory, HeapGrowsInPlaceOrFails) {
  if (HkBlockStore::exact()) GTEST_SKIP() << "exact-size blocks have no room to grow";
  HkHeap* heap = hkHeapNew("test heap");
  ASSERT_NE(heap, nullptr);
  auto* p = static_cast<unsigned char*>(hkHeapAlloc(heap, 100));
  std::memset(p, 0x5A, 100);
  // 100 bytes live in the 112-byte class: growing to 112 stays in place and
  // zeroes the new bytes; 113 does not fit and leaves the block unchanged.
  EXPECT_EQ(hkHeapGrow(heap, p, 112), p);
  EXPECT_EQ(p[99], 0x5A);
  EXPECT_TRUE(allZero(p + 100, 12));
  EXPECT_EQ(hkHeapGrow(heap, p, 113), nullptr);
  EXPECT_EQ(hkHeapStore(heap)->blockSize(p), 112u);
  EXPECT_EQ(p[0], 0x5A);

  // Large blocks grow within their pages.
  auto* big = static_cast<unsigned char*>(hkHeapAlloc(heap, 100000));
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(allZero(big, 100000));
  big[99999] = 1;
  EXPECT_EQ(hkHeapGrow(heap, big, 102400), big);
  EXPECT_TRUE(allZero(big + 100000, 2400));
  EXPECT_EQ(hkHeapGrow(heap, big, 102401), nullptr);
  hkHeapFree(heap, big);
  hkHeapFree(heap, p);
  EXPECT_EQ(hkHeapStore(heap)->bytesInUse(), 0u);
  hkHeapRelease(heap);  // entry 2
}

TEST(HostMemory, ExactBlocksHoldTheirSizeOnly) {
  if (!HkBlockStore::exact()) GTEST_SKIP() << "built without exact-size blocks";
  HkBlockStore store("exact");
  auto* p = static_cast<unsigned char*>(store.allocate(100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(store.growInPlace(p, 101), nullptr);
  EXPECT_EQ(store.growInPlace(p, 40), p);
  EXPECT_EQ(store.blockSize(p), 40u);
  EXPECT_EQ(store.growInPlace(p, 100), p);  // back within what it was given
  EXPECT_TRUE(allZero(p + 40, 60));
  void* q = store.allocate(0);
  EXPECT_NE(q, nullptr);
  EXPECT_TRUE(store.release(p, -1));
  EXPECT_TRUE(store.release(q, -1));
  EXPECT_EQ(store.blocksInUse(), 0u);
}

using HostMemoryStep = HostStep;

TEST_F(HostMemoryStep, ForeignAndDoubleFreesAreRefused) {
  HkPool* a = hkPoolNew("pool a");
  HkPool* b = hkPoolNew("pool b");
  void* p = hkPoolAlloc(a, 64, HK_POOL_MEM);
  hkPoolFree(b, p);  // not b's
  EXPECT_EQ(hkPoolStore(a)->blocksInUse(), 1u);
  hkPoolFree(a, p);
  std::string expected = "ERROR 179-8: Internal error: a block not owned by pool b was freed; it is ignored.\n";
  // With exact-size blocks the memory is gone after the first free, and the
  // address sanitizer reports a second one.
  if (!HkBlockStore::exact()) {
    hkPoolFree(a, p);  // twice
    EXPECT_EQ(hkPoolStore(a)->blocksInUse(), 0u);
    void* q = hkPoolAlloc(a, 64, HK_POOL_MEM);
    void* r = hkPoolAlloc(a, 64, HK_POOL_MEM);
    EXPECT_NE(q, r);  // the double free did not put the block on the list twice
    expected += "ERROR 179-8: Internal error: a block not owned by pool a was freed; it is ignored.\n";
  }
  EXPECT_EQ(hkPoolStore(a)->blocksInUse(), HkBlockStore::exact() ? 0u : 2u);
  hkPoolDelete(a);
  hkPoolDelete(b);
  EXPECT_EQ(log(), expected);
}

TEST_F(HostMemoryStep, PoolServicesOfTheSupervisor) {
  HkPool* pool = nullptr;
  ASSERT_EQ(hkKernelQuery118(&pool, 131064, 131064, 0x4004, zhostblock->task->handle), 0);
  ASSERT_NE(pool, nullptr);
  void* p = hkPoolAlloc(pool, 2400, HK_POOL_MEM);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(hkPoolDestroy(pool), 0);  // frees what is left
  EXPECT_GT(hkPrintWidth(262128), 262128);

  // The step's own pools exist and serve the step-long records.
  void* rec = hkPoolAlloc(zhostblock->pool, 400, HK_POOL_STEP);
  EXPECT_TRUE(allZero(rec, 400));
  *hkTaskProcSlot(zhostblock->task) = rec;
  EXPECT_EQ(zhostblock->task->link->holder->procRecord, rec);
}

// The memory status reports a failed allocation, not the bytes in use: a
// series of blocks is taken and the status tested once.
TEST_F(HostMemoryStep, MemoryStatusShowsAFailedAllocationUntilTheNextPool) {
  HkPool* pool = nullptr;
  ASSERT_EQ(hkPoolCreate(&pool, 4096, 1024, 4096, nullptr), 0);
  ASSERT_NE(hkPoolAlloc(pool, 2400, 12288), nullptr);
  ASSERT_NE(hkPoolAlloc(zhostblock->pool, 400, HK_POOL_STEP), nullptr);
  EXPECT_EQ(hkMemStatus(0), 0);
  EXPECT_EQ(hkPoolAlloc(pool, uint64_t{1} << 50, 12288), nullptr);
  EXPECT_NE(hkPoolAlloc(pool, 16, 12288), nullptr);
  EXPECT_EQ(hkMemStatus(0), HK_ERR_NO_MEMORY);  // a later success keeps it
  EXPECT_EQ(hkPoolDestroy(pool), 0);
  ASSERT_EQ(hkPoolCreate(&pool, 4096, 1024, 4096, nullptr), 0);
  EXPECT_EQ(hkMemStatus(0), 0);
  EXPECT_EQ(hkPoolDestroy(pool), 0);
}

}  // namespace
