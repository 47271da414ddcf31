/*
 * Hands out memory blocks from stores that count what they hold, and wraps a store as a pool or a
 * heap behind function tables. A small request goes through classOf to a free list, which refill
 * stocks from a new slab; a large one gets its own system allocation, linked into a list so the
 * destructor can find it. Release and growInPlace trust a block only after its header shows the
 * live mark and the store's own tag.
 */
#include "platform/kernel/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/hksupervisor.h"
#include "platform/supervisor/catalogue.h"
#include "platform/supervisor/messages.h"

namespace {

constexpr uint32_t kLive = 0x514F524Cu;   // a block in use
constexpr uint32_t kFreed = 0x514F5246u;  // a block on a free list
// Lies beyond the 44 real classes, so it must never be used as an index into free_.
constexpr uint16_t kLargeClass = 0xFFFF;
constexpr size_t kSlabBytes = 64 * 1024;
#ifdef QOR_EXACT_POOLS
constexpr bool kExact = true;
#else
constexpr bool kExact = false;
#endif

// Relaxed order is enough, since the number is only a count and publishes no other data.
std::atomic<uint64_t> taken{0};

void noteTaken() { taken.fetch_add(1, std::memory_order_relaxed); }

uint16_t nextTag() {
  static uint16_t tag = 0;
  tag = static_cast<uint16_t>(tag + 1);
  // Tag 0 is skipped when the counter wraps, so no store carries it.
  if (tag == 0) tag = 1;
  return tag;
}

}  // namespace

struct HkBlockStore::Header {
  uint64_t size;
  uint16_t cls;
  uint16_t tag;
  uint32_t magic;
};
// With 16-byte headers and class sizes that are multiples of 16, each block in a slab keeps the
// 16-byte alignment malloc gives.
static_assert(sizeof(HkBlockStore::Header) == 16);

// Sits directly before the Header of a large block. The pad makes it 32 bytes, so the block starts
// 48 bytes into the allocation and stays 16-byte aligned.
struct HkBlockStore::Large {
  Large* prev;
  Large* next;
  uint64_t capacity;  // bytes after the header
  uint64_t pad;
};

// Only the pointer to the name is kept, so the text must outlive the store.
HkBlockStore::HkBlockStore(const char* name) : name_(name), tag_(nextTag()) { noteTaken(); }

uint64_t HkBlockStore::takenEver() { return taken.load(std::memory_order_relaxed); }

bool HkBlockStore::exact() { return kExact; }

HkBlockStore::~HkBlockStore() {
  // Slabs hold the small blocks, live or free, so none is freed singly.
  for (void* s : slabs_) std::free(s);
  while (large_ != nullptr) {
    Large* next = large_->next;
    std::free(large_);
    large_ = next;
  }
}

int HkBlockStore::classOf(uint64_t size) {
  // Up to 128 bytes the classes are 16 bytes apart: 1 to 16 give class 0, and 128 gives class 7.
  // Size 0 shares class 0.
  if (size <= 128) return size == 0 ? 0 : static_cast<int>((size + 15) / 16) - 1;
  // Above 128 each doubling is split into four steps. For 300, e is 8, base 256, step 64 and idx
  // 1, giving class 12, which classSize turns back into 320. The limit of 65536 gives class 43,
  // the last one.
  int e = 63 - __builtin_clzll(size - 1);  // 2^e < size <= 2^(e+1)
  uint64_t base = uint64_t{1} << e;
  uint64_t step = base / 4;
  int idx = static_cast<int>((size - base + step - 1) / step);  // 1..4
  return 8 + (e - 7) * 4 + idx - 1;
}

uint64_t HkBlockStore::classSize(int cls) {
  if (cls < 8) return static_cast<uint64_t>(cls + 1) * 16;
  int e = 7 + (cls - 8) / 4;
  uint64_t base = uint64_t{1} << e;
  return base + static_cast<uint64_t>((cls - 8) % 4 + 1) * (base / 4);
}

bool HkBlockStore::refill(int cls) {
  const uint64_t unit = sizeof(Header) + classSize(cls);
  size_t count = kSlabBytes / unit;
  // The largest classes do not fit four to a slab, so the slab grows beyond 64 KiB for them. At
  // 65536 bytes the division gives 0.
  if (count < 4) count = 4;
  char* slab = static_cast<char*>(std::malloc(count * unit));
  if (slab == nullptr) return false;
  // The slab is recorded before its blocks join a free list; otherwise a failed push_back would
  // leave the list pointing into freed memory.
  try {
    slabs_.push_back(slab);
  } catch (const std::bad_alloc&) {
    std::free(slab);
    return false;
  }
  // Going backwards leaves the lowest address at the head, so blocks are handed out in ascending
  // order. A free block's first bytes hold the link to the next one.
  for (size_t i = count; i-- > 0;) {
    char* at = slab + i * unit;
    Header* h = reinterpret_cast<Header*>(at);
    h->size = 0;
    h->cls = static_cast<uint16_t>(cls);
    h->tag = tag_;
    h->magic = kFreed;
    void* block = at + sizeof(Header);
    *static_cast<void**>(block) = free_[cls];
    free_[cls] = block;
  }
  return true;
}

namespace {

// Large blocks ask for huge pages where the kernel gives them on request:
// first touching fresh memory one 4 KiB page at a time can cost more than
// the work done on it (exchange files, rows of whole data sets).
constexpr uint64_t kHugeAdviceBytes = uint64_t{4} << 20;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

void hkAdviseHugePages(void* block, uint64_t bytes) {
  if (block == nullptr || bytes < kHugeAdviceBytes) return;
  // Rounds inwards to whole 2 MiB pages, so neighbouring memory is not touched. A 4 MiB block at
  // address 5 MiB gives the range 6 to 8 MiB. The result is ignored because this is only advice.
  auto start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void* HkBlockStore::allocate(uint64_t size, bool zero) {
  if (!kExact && size <= kSmallLimit) {
    int cls = classOf(size);
    if (free_[cls] == nullptr && !refill(cls)) return nullptr;
    void* block = free_[cls];
    free_[cls] = *static_cast<void**>(block);
    Header* h = headerOf(block);
    h->size = size;
    h->magic = kLive;
    // Clears at least a pointer's width, since the free-list link was stored there. Bytes past the
    // requested size are not cleared here; growInPlace does that when they come into use.
    if (zero) std::memset(block, 0, size < sizeof(void*) ? sizeof(void*) : size);
    inUse_ += size;
    ++blocks_;
    noteTaken();
    return block;
  }
  // Keeps the rounding and the header sums below from overflowing.
  if (size > (uint64_t{1} << 46)) return nullptr;
  // Rounding leaves room to grow in place: 70000 becomes 73728. Exact builds leave none.
  uint64_t capacity = kExact ? size : (size + 4095) & ~uint64_t{4095};
  uint64_t total = sizeof(Large) + sizeof(Header) + capacity;
  void* raw = zero ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  hkAdviseHugePages(raw, total);
  Large* l = static_cast<Large*>(raw);
  l->capacity = capacity;
  l->prev = nullptr;
  l->next = large_;
  if (large_ != nullptr) large_->prev = l;
  large_ = l;
  Header* h = reinterpret_cast<Header*>(l + 1);
  h->size = size;
  h->cls = kLargeClass;
  h->tag = tag_;
  h->magic = kLive;
  inUse_ += size;
  ++blocks_;
  noteTaken();
  return h + 1;
}

HkBlockStore::Header* HkBlockStore::headerOf(const void* block) const {
  return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(Header));
}

uint64_t HkBlockStore::blockSize(const void* block) const {
  if (block == nullptr) return 0;
  const Header* h = headerOf(block);
  return h->magic == kLive && h->tag == tag_ ? h->size : 0;
}

bool HkBlockStore::release(void* block, int64_t size) {
  if (block == nullptr) return true;
  Header* h = headerOf(block);
  // Checked before any counter or list changes, so a refused block leaves the store as it was.
  if (h->magic != kLive || h->tag != tag_) return false;
  (void)size;  // the header knows the size; callers may pass -1
  inUse_ -= h->size;
  --blocks_;
  if (h->cls == kLargeClass) {
    Large* l = reinterpret_cast<Large*>(h) - 1;
    // Without a predecessor the block is the list head, so large_ itself must move on.
    if (l->prev != nullptr) l->prev->next = l->next; else large_ = l->next;
    if (l->next != nullptr) l->next->prev = l->prev;
    h->magic = kFreed;
    std::free(l);
    return true;
  }
  // The slab stays allocated, so this mark remains readable and a second release is refused until
  // the block is handed out again.
  h->magic = kFreed;
  *static_cast<void**>(block) = free_[h->cls];
  free_[h->cls] = block;
  return true;
}

void* HkBlockStore::growInPlace(void* block, uint64_t size) {
  if (block == nullptr) return nullptr;
  Header* h = headerOf(block);
  if (h->magic != kLive || h->tag != tag_) return nullptr;
  // The limit is the room behind the header, not the size asked for: a 300-byte block can grow to
  // 320.
  uint64_t capacity = h->cls == kLargeClass ? (reinterpret_cast<Large*>(h) - 1)->capacity
                                            : classSize(h->cls);
  if (size > capacity) return nullptr;
  // These bytes may hold data from an earlier user or from before a shrink.
  if (size > h->size) std::memset(static_cast<char*>(block) + h->size, 0, size - h->size);
  inUse_ += size;
  inUse_ -= h->size;
  h->size = size;
  return block;
}

namespace {

struct PlatformPool : HkPool {
  explicit PlatformPool(const char* name) : store(name) {}
  HkBlockStore store;
};

struct PlatformHeap : HkHeap {
  explicit PlatformHeap(const char* name) : store(name) {}
  HkBlockStore store;
};

void badFree(const HkBlockStore& s) {
  hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_BAD_FREE, s.name());
}

// One status for all pools. A later success does not reset it, and heap failures do not set it.
std::atomic<int64_t> gPoolFail{0};

void* poolAlloc(HkPool* pool, uint64_t size, uint32_t) {
  void* block = static_cast<PlatformPool*>(pool)->store.allocate(size);
  if (block == nullptr) gPoolFail.store(HK_ERR_NO_MEMORY, std::memory_order_relaxed);
  return block;
}

void poolFree(HkPool* pool, void* block, int64_t size, uint32_t) {
  HkBlockStore& s = static_cast<PlatformPool*>(pool)->store;
  if (!s.release(block, size)) badFree(s);
}

constexpr HkPoolEntries kPoolEntries = {&poolAlloc, &poolFree};

void heapRelease(HkHeap* heap) { delete static_cast<PlatformHeap*>(heap); }

void* heapAlloc(HkHeap* heap, uint64_t size, uint32_t flags) {
  return static_cast<PlatformHeap*>(heap)->store.allocate(size, (flags & HK_HEAP_UNZEROED) == 0);
}

void heapFree(HkHeap* heap, void* block) {
  HkBlockStore& s = static_cast<PlatformHeap*>(heap)->store;
  if (!s.release(block, -1)) badFree(s);
}

void* heapGrow(HkHeap* heap, void* block, uint64_t size) {
  return static_cast<PlatformHeap*>(heap)->store.growInPlace(block, size);
}

// Fills the first two heap entries, so that release, allocate, free and grow land at 2 to 5.
void heapUnused() {}

constexpr HkHeapEntries kHeapEntries = {&heapUnused, &heapUnused, &heapRelease,
                                        &heapAlloc,  &heapFree,   &heapGrow};

}  // namespace

HkPool* hkPoolNew(const char* name) {
  PlatformPool* p = new (std::nothrow) PlatformPool(name);
  if (p == nullptr) return nullptr;
  p->entries = &kPoolEntries;
  return p;
}

// The cast makes delete run the store's destructor, which frees blocks still in use as well.
void hkPoolDelete(HkPool* pool) { delete static_cast<PlatformPool*>(pool); }

HkBlockStore* hkPoolStore(HkPool* pool) { return &static_cast<PlatformPool*>(pool)->store; }

int64_t hkPoolFailStatus() { return gPoolFail.load(std::memory_order_relaxed); }
void hkPoolFailClear() { gPoolFail.store(0, std::memory_order_relaxed); }

HkHeap* hkHeapNew(const char* name) {
  PlatformHeap* h = new (std::nothrow) PlatformHeap(name);
  if (h == nullptr) return nullptr;
  h->entries = &kHeapEntries;
  return h;
}

HkBlockStore* hkHeapStore(HkHeap* heap) { return &static_cast<PlatformHeap*>(heap)->store; }
