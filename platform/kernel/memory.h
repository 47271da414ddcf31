// Host memory: pools and heaps over one block store.
//
// Small blocks (up to 64 KiB) come from size classes with free lists carved
// out of 64 KiB slabs, so they come and go in constant time; larger blocks
// come from the system one by one. Every block is zero-filled when handed
// out. Each block carries a 16-byte header (its size, class and a tag of
// its store), so a block freed twice or into the wrong store is refused
// instead of corrupting the lists. Destroying a store frees all its blocks.
//
// Built with QOR_EXACT_POOLS, every block is its own allocation of exactly
// its size, freed at once: an overrun or a use after free then lands
// outside any live allocation, where the address sanitizer sees it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/hostblock.h"

class HkBlockStore {
 public:
  explicit HkBlockStore(const char* name);
  ~HkBlockStore();
  HkBlockStore(const HkBlockStore&) = delete;
  HkBlockStore& operator=(const HkBlockStore&) = delete;

  // A zero-filled block of `size` bytes (left as it comes when `zero` is
  // false), or null.
  void* allocate(uint64_t size, bool zero = true);
  // Frees a block; `size` is its size or -1. False when the block is not a
  // live block of this store (nothing is changed then).
  bool release(void* block, int64_t size);
  // Grows (or shrinks) a block where it lies: the block, with the new bytes
  // zeroed, or null when it cannot grow in place (it is left unchanged).
  void* growInPlace(void* block, uint64_t size);
  // The size a live block was allocated or grown with; 0 when not ours.
  uint64_t blockSize(const void* block) const;

  uint64_t bytesInUse() const { return inUse_; }
  uint64_t blocksInUse() const { return blocks_; }
  // The stores made and the blocks handed out by every store of the
  // process so far: a stretch of work that takes no memory leaves it alone.
  static uint64_t takenEver();
  const char* name() const { return name_; }

  // True when built with QOR_EXACT_POOLS.
  static bool exact();
  static constexpr uint64_t kSmallLimit = 65536;
  static constexpr int kClasses = 44;
  // The class of a small size and the capacity of a class.
  static int classOf(uint64_t size);
  static uint64_t classSize(int cls);

  struct Header;
  struct Large;

 private:
  Header* headerOf(const void* block) const;
  bool refill(int cls);

  const char* name_;
  uint16_t tag_;
  void* free_[kClasses] = {};
  std::vector<void*> slabs_;
  Large* large_ = nullptr;
  uint64_t inUse_ = 0;
  uint64_t blocks_ = 0;
};

// A pool (HkPool entries 0 and 1) over its own block store.
HkPool* hkPoolNew(const char* name);
void hkPoolDelete(HkPool* pool);
HkBlockStore* hkPoolStore(HkPool* pool);

// The memory status of the host: 0, or the error of a pool allocation that
// failed since the status was last cleared. Callers take a series of blocks
// and test the status once; creating a pool through the supervisor starts a
// new series.
int64_t hkPoolFailStatus();
void hkPoolFailClear();

// A heap (HkHeap entries 2 to 5) over its own block store; entry 2 deletes it.
HkHeap* hkHeapNew(const char* name);

// Asks for huge pages behind a large block (4 MiB or more), where the
// kernel gives them on request; nothing for smaller blocks.
void hkAdviseHugePages(void* block, uint64_t bytes);
HkBlockStore* hkHeapStore(HkHeap* heap);
