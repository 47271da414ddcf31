// The task's text pool and the substring service of the text measurement
// component.
#include "host/hktextpool.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/kernel/components.h"
#include "platform/kernel/text_pool.h"

struct HkTextPool {
  std::vector<std::unique_ptr<char[]>> blocks;
};

namespace {

// Caps one request at 1 GiB (1,073,741,824 bytes).
constexpr int64_t kMaxTake = int64_t{1} << 30;

HkTextPool* poolNew(int32_t, int64_t) {
  try {
    return new HkTextPool;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

char* poolTake(HkTextPool* pool, int64_t bytes) {
  if (pool == nullptr || bytes < 0 || bytes > kMaxTake) return nullptr;
  try {
    // A request for 0 bytes still gets a block of one, and make_unique fills the block with zeros.
    pool->blocks.push_back(std::make_unique<char[]>(static_cast<size_t>(bytes > 0 ? bytes : 1)));
    return pool->blocks.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t poolEmpty(HkTextPool* pool, int32_t, int32_t) {
  if (pool == nullptr) return -1;
  // Frees the blocks, so addresses from poolTake end here; the pool itself can be used again.
  pool->blocks.clear();
  return 0;
}

int32_t poolFree(HkTextPool* pool, void*) {
  delete pool;
  return 0;
}

// Cuts text at slashes, one piece a call, with *extent as the cursor between calls; a negative
// length means NUL-terminated. For "/a/b", *extent 0 gives start 1, length 1 and leaves 3; the
// next call gives start 3 and leaves 4, and the one after returns -1.
int32_t textSplit(uint32_t, const char* text, int64_t length, int64_t, int32_t* status, int64_t* start,
                  int64_t* sublength, int64_t* extent) {
  int32_t st = -1;
  if (text != nullptr && extent != nullptr) {
    if (length < 0) length = static_cast<int64_t>(std::strlen(text));
    int64_t i = *extent;
    if (i == 0 && length > 0 && text[0] == '/') i = 1;
    // A trailing slash yields no empty piece: after "a/" the cursor equals the length.
    if (i < length) {
      int64_t j = i;
      while (j < length && text[j] != '/') ++j;
      if (start != nullptr) *start = i;
      if (sublength != nullptr) *sublength = j - i;
      *extent = j < length ? j + 1 : length;
      st = 0;
    }
  }
  if (status != nullptr) *status = st;
  return st;
}

}  // namespace

void hkTextPoolInstall() {
  hkSlotSet<HkEncPoolNewFn>(HK_ENCODING, HK_SLOT_ENC_POOL_NEW, &poolNew);
  hkSlotSet<HkEncPoolTakeFn>(HK_ENCODING, HK_SLOT_ENC_POOL_TAKE, &poolTake);
  hkSlotSet<HkEncPoolEmptyFn>(HK_ENCODING, HK_SLOT_ENC_POOL_EMPTY, &poolEmpty);
  hkSlotSet<HkEncPoolFreeFn>(HK_ENCODING, HK_SLOT_ENC_POOL_FREE, &poolFree);
  hkSlotSet<HkTextSplitFn>(HK_TEXT_MEASURE, HK_SLOT_TEXT_SPLIT, &textSplit);
}

void hkTextPoolDelete(HkTextPool* pool) { delete pool; }
