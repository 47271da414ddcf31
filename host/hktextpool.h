// The task's text pool (component 199): a pool of text memory that the
// numerical modules fill with catalogue texts for the length of the step,
// kept in a word of the task context. And the substring service of the
// text measurement component (289): the pieces of a "/"-separated list.
#pragma once

#include <cstdint>

#include "host/hkcall.h"

struct HkTextPool;

constexpr int HK_SLOT_ENC_POOL_NEW = 22;
constexpr int HK_SLOT_ENC_POOL_TAKE = 23;
constexpr int HK_SLOT_ENC_POOL_EMPTY = 25;
constexpr int HK_SLOT_ENC_POOL_FREE = 26;
constexpr int HK_SLOT_TEXT_SPLIT = 7;

using HkEncPoolNewFn = HkTextPool*(int32_t zero, int64_t size);
using HkEncPoolTakeFn = char*(HkTextPool* pool, int64_t bytes);
using HkEncPoolEmptyFn = int32_t(HkTextPool* pool, int32_t a, int32_t b);
using HkEncPoolFreeFn = int32_t(HkTextPool* pool, void* task);
using HkTextSplitFn = int32_t(uint32_t flags, const char* text, int64_t length, int64_t limit, int32_t* status,
                              int64_t* start, int64_t* sublength, int64_t* extent);

// A new text pool (size: its first block, -1 the default); null when refused.
inline HkTextPool* hkEncCall22(int32_t zero, int64_t size) {
  return hkCall<HkEncPoolNewFn>(HK_ENCODING, HK_SLOT_ENC_POOL_NEW, zero, size);
}
// bytes of zeroed memory from the pool, valid until it is emptied; null
// when refused.
inline char* hkEncConvert(HkTextPool* pool, int64_t bytes) {
  return hkCall<HkEncPoolTakeFn>(HK_ENCODING, HK_SLOT_ENC_POOL_TAKE, pool, bytes);
}
// Empties the pool: every block taken from it is gone.
inline int32_t hkEncCall25(HkTextPool* pool, int32_t a, int32_t b) {
  return hkCall<HkEncPoolEmptyFn>(HK_ENCODING, HK_SLOT_ENC_POOL_EMPTY, pool, a, b);
}
// Destroys the pool.
inline int32_t hkEncCall26(HkTextPool* pool, void* task) {
  return hkCall<HkEncPoolFreeFn>(HK_ENCODING, HK_SLOT_ENC_POOL_FREE, pool, task);
}

// The next piece of a "/"-separated list: *extent is the scan position (0
// before the first call); a leading "/" opens the list and a trailing one
// closes it. Sets *start and *sublength of the piece and *status 0, or
// *status -1 when no piece is left. Returns *status.
inline int32_t hkTextMeasureCall7(uint32_t flags, const char* text, int64_t length, int64_t limit, int32_t* status,
                                  int64_t* start, int64_t* sublength, int64_t* extent) {
  return hkCall<HkTextSplitFn>(HK_TEXT_MEASURE, HK_SLOT_TEXT_SPLIT, flags, text, length, limit, status, start,
                               sublength, extent);
}
