/*
 * Hands out the step's two kinds of memory and places results in the operand slots. Program
 * records come from the pool that qormempoolnew creates, and running out there ends the step;
 * value data comes from the work heap, where a refusal returns null and leaves its size in the
 * allocFail record. The result functions share one path: find the slot, check the sizes, release
 * the old value, set the shape, then attach data. qormempoolnew and qorworkinit must run before
 * the allocators can succeed or record a refusal.
 */
#include "core/step/memory.h"

#include <cstdint>

#include "core/step/neighbours.h"
#include "core/tables/tables.h"
#include "core/step/state.h"
#include "core/step/terminate.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/value.h"
#include "support/zconvert.h"

namespace {

constexpr uint32_t kWorkRecordFlags = 0x80000000u;
constexpr uint32_t kMemPoolFlags = 0x4004u;

// Does nothing until qorworkinit has made the record, so earlier refusals leave no trace.
void recordRefused(CoreState* cs, int64_t n) {
  if (cs != nullptr && cs->allocFail != nullptr) cs->allocFail->lastRefused = n;
}

// The descriptor of operand slot |k|, or null outside 1-8.
ValueDesc* slotOf(CoreState* cs, int32_t k) {
  // Negated in 64 bits, because the lowest int32_t has no positive counterpart in 32.
  int64_t i = k < 0 ? -static_cast<int64_t>(k) : k;
  if (cs == nullptr || i < 1 || i > CORE_RESULT_SLOTS) return nullptr;
  return cs->slots[i - 1];
}

// The byte limit of a result of elemLen-byte elements in slot k.
double resultLimit(const CoreState* cs, int32_t k, int32_t elemLen) {
  // For 20000 x 20000 numbers of 8 bytes, slot 1 refuses the 3200000000 bytes, while slot -1
  // accepts the 400000000 elements. With the extension hook set, both refuse.
  if (k >= 0 || cs->extHook != nullptr) return QOR_RESULT_BYTE_LIMIT;
  return QOR_RESULT_ELEM_LIMIT * static_cast<double>(elemLen);
}

// The checks every result allocator makes before it touches the slot:
// negative sizes give (178,18), sizes above the limit are refused quietly
// (their byte count kept for the message of the caller's refusal).
bool resultAllowed(CoreState* cs, int32_t rows, int32_t cols, int32_t elemLen, double limit,
                   int64_t* bytes) {
  if (rows < 0 || cols < 0 || elemLen < 0) {
    hkMessage(178, 18, static_cast<int64_t>(2147483647));
    cs->allocRefused = 1;
    return false;
  }
  // Multiplied as doubles because three 32-bit factors can exceed 64 bits. Once the limit has
  // passed the product, the integer multiplication below cannot overflow.
  double b = static_cast<double>(rows) * static_cast<double>(cols) * static_cast<double>(elemLen);
  if (b > limit) {
    // The message names the size asked for, not the limit that refused it.
    int64_t refused = 0;
    if (!zdtoi64(b, &refused)) refused = INT64_MAX;
    recordRefused(cs, refused);
    return false;
  }
  *bytes = static_cast<int64_t>(rows) * cols * elemLen;
  return true;
}

// Gives slot descriptor d the shape of a new numeric or character result.
void shapeResult(ValueDesc* d, int32_t rows, int32_t cols, int32_t elemLen, uint8_t type) {
  // The release must come first, as the lines below overwrite the fields that describe the old
  // value. The data pointer is left for the caller to set.
  qorvalrelease(d);
  d->rows = rows;
  d->cols = cols;
  // A result without rows is undefined whatever type was asked for; its column count and element
  // length are kept.
  d->type = rows > 0 ? type : static_cast<uint8_t>(VT_UNDEFINED);
  d->elemLen = static_cast<uint32_t>(elemLen);
  d->storeFlags = 0;
  d->handle = nullptr;
}

// A refusal by resultAllowed leaves the slot's old value alone, but one by the heap comes after
// that value was released. An empty result asks the heap for 1 byte, and if that fails the
// recorded size is corrected to 0.
void* resultAlloc(int32_t k, int32_t rows, int32_t cols, int32_t elemLen, uint8_t type) {
  CoreState* cs = qorstate();
  ValueDesc* d = slotOf(cs, k);
  if (d == nullptr) return nullptr;
  int64_t bytes = 0;
  if (!resultAllowed(cs, rows, cols, elemLen, resultLimit(cs, k, elemLen), &bytes)) return nullptr;
  shapeResult(d, rows, cols, elemLen, type);
  // An empty result still gets a block, so that null always means refusal.
  if (qortmpget(&d->data, bytes > 0 ? bytes : 1) == nullptr) recordRefused(cs, bytes);
  return d->data;
}

int32_t resultBuffer(int32_t k, int32_t rows, int32_t cols, int32_t elemLen, void* data,
                     uint8_t type) {
  CoreState* cs = qorstate();
  // slotOf would accept -3 as slot 3, so negative numbers are turned away here.
  if (k < 1 || k > CORE_RESULT_SLOTS) return 1;
  ValueDesc* d = slotOf(cs, k);
  if (d == nullptr) return 1;
  // Without the hook a ready-made buffer is held to the element limit even though k is positive,
  // unlike in resultAlloc.
  double limit = cs->extHook != nullptr ? QOR_RESULT_BYTE_LIMIT
                                        : QOR_RESULT_ELEM_LIMIT * static_cast<double>(elemLen);
  int64_t bytes = 0;
  if (!resultAllowed(cs, rows, cols, elemLen, limit, &bytes)) return 1;
  shapeResult(d, rows, cols, elemLen, type);
  // The slot takes over the buffer only here; on the earlier returns of 1 it still belongs to the
  // caller.
  d->data = data;
  return 0;
}

}  // namespace

void* qormemget(int32_t n) {
  CoreState* cs = qorstate();
  HkPool* pool = cs != nullptr ? cs->memPool : nullptr;
  uint64_t size = n < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(n)) : static_cast<uint64_t>(n);
  void* block = pool != nullptr ? hkPoolAlloc(pool, size, HK_POOL_MEM) : nullptr;
  if (block == nullptr) {
    hkMessage(176, 16);
    // qormemget never returns null, so callers such as qorinit use the block unchecked.
    qorstop();
  }
  return block;
}

void qormemfree(void* block, int32_t) {
  CoreState* cs = qorstate();
  if (block == nullptr || cs == nullptr || cs->memPool == nullptr) return;
  hkPoolFree(cs->memPool, block, -1);
}

void* qortmpget(void** cell, int64_t n) {
  CoreState* cs = qorstate();
  HkHeap* heap = cs != nullptr ? cs->workHeap : nullptr;
  // A negative n is refused without asking the heap, as its unsigned form would be a huge size.
  void* block = heap != nullptr && n >= 0 ? hkHeapAlloc(heap, static_cast<uint64_t>(n), 0) : nullptr;
  if (cell != nullptr) *cell = block;
  if (block == nullptr) recordRefused(cs, n);
  return block;
}

// Clearing the cell makes a second call on it harmless.
void qortmpfree(void** cell) {
  if (cell == nullptr || *cell == nullptr) return;
  CoreState* cs = qorstate();
  if (cs != nullptr && cs->workHeap != nullptr) hkHeapFree(cs->workHeap, *cell);
  *cell = nullptr;
}

// Whatever *to held is overwritten without being freed, so the caller must have dealt with it. An
// empty *from leaves *to unchanged.
void qorptrtake(void** from, void** to) {
  if (from == nullptr || to == nullptr || *from == nullptr) return;
  *to = *from;
  *from = nullptr;
}

double* qorresnum(int32_t k, int32_t rows, int32_t cols) {
  return static_cast<double*>(resultAlloc(k, rows, cols, 8, VT_NUMERIC));
}

char* qorreschar(int32_t k, int32_t rows, int32_t cols, int32_t elemLen) {
  return static_cast<char*>(resultAlloc(k, rows, cols, elemLen, VT_CHARACTER));
}

int32_t qorresnumbuf(int32_t k, int32_t rows, int32_t cols, double* data) {
  return resultBuffer(k, rows, cols, 8, data, VT_NUMERIC);
}

int32_t qorrescharbuf(int32_t k, int32_t rows, int32_t cols, int32_t elemLen, char* data) {
  return resultBuffer(k, rows, cols, elemLen, data, VT_CHARACTER);
}

void* qorresdata(int32_t k) {
  // Keeps slotOf from reading a negative k as its absolute value.
  if (k < 1) return nullptr;
  ValueDesc* d = slotOf(qorstate(), k);
  return d != nullptr ? d->data : nullptr;
}

// The handle is stored without an added reference, except when the slot already holds the same
// table.
void qorrestbl(int32_t k, void* handle) {
  if (k < 1) return;
  ValueDesc* d = slotOf(qorstate(), k);
  if (d == nullptr) return;
  // The slot may already hold this table: keep it alive across the release.
  if (handle != nullptr && handle == d->handle) qortbladdref(d);
  qorvalrelease(d);
  d->rows = VALUE_TABLE_DIM;
  d->cols = VALUE_TABLE_DIM;
  d->elemLen = static_cast<uint32_t>(VALUE_TABLE_DIM);
  d->type = VT_TABLE;
  d->storeFlags = 0;
  d->data = nullptr;
  d->handle = handle;
}

int64_t qorallocfailsize() {
  CoreState* cs = qorstate();
  return cs != nullptr && cs->allocFail != nullptr ? cs->allocFail->lastRefused : 0;
}

void qorworkinit(int64_t size) {
  CoreState* cs = qorstate();
  // The record lives in the work heap itself, so cs->workHeap must be set before this call.
  void* rec = cs->workHeap != nullptr
                  ? hkHeapAlloc(cs->workHeap, sizeof(AllocFailRec), kWorkRecordFlags)
                  : nullptr;
  if (rec == nullptr) {
    hkMessage(176, 14, static_cast<int32_t>(sizeof(AllocFailRec)));
    qorstop();
  }
  cs->allocFail = static_cast<AllocFailRec*>(rec);
  cs->allocFail->workSize = size;
  cs->allocFail->lastRefused = 0;
}

void qormempoolnew(int64_t size) {
  CoreState* cs = qorstate();
  int64_t limit = hkPrintWidth(size);
  int64_t half = size / 2;
  int64_t limitHalf = limit / 2;
  int64_t initial = half < limitHalf ? half : limitHalf;
  // With size 100 and a limit of 99 the halves are 50 and 49: the pool is requested with 49, and
  // the message reports 98 granted of 100. With a limit of 100 or more, granted equals size and no
  // message appears.
  int64_t granted = half <= limitHalf ? size : 2 * limitHalf;
  HkPool* pool = nullptr;
  if (hkKernelQuery118(&pool, initial, initial, kMemPoolFlags, qortaskhandle()) != 0 ||
      pool == nullptr) {
    hkMessage(176, 53, size);
    qorstop();
  }
  if (granted < size) hkMessage(176, 15, granted, size);
  cs->memPool = pool;
}
