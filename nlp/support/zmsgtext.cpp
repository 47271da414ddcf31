/*
 * Fetches message texts into a stack buffer and lays them out as fields, in the caller's buffer or
 * in a block of the text pool that hangs on the current task. Both entry points put a stand-by
 * text in place of one that cannot be read and go on. The pool is made when first needed and
 * shared by later calls, so its blocks last only until the pool is emptied or destroyed.
 */
#include "nlp/support/zmsgtext.h"

#include <cstdlib>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/hktextpool.h"
#include "host/hostblock.h"

namespace {

// Not const because zmsgsav returns this array itself when no pool block can be had.
char kFallback[] = "????";
char kListFallback[] = "/?/?/?/?/";
constexpr int32_t kTextMax = 4096;

// Gives the address of the task's pool pointer, so that callers can also set or clear it; null
// without a host block or task.
HkTextPool** poolCell() { return zhostblock != nullptr && zhostblock->task != nullptr ? &zhostblock->task->textPool : nullptr; }

// Copies n bytes into a field: length >= 0 a blank-padded field, < 0 a
// capacity of -length - 1 and a NUL.
void fieldCopy(const char* src, int32_t n, char* dst, int32_t length) {
  if (length >= 0) {
    // A 5-character text in a field of 8 is followed by 3 blanks.
    const int32_t k = n < length ? n : length;
    std::memmove(dst, src, static_cast<size_t>(k));
    std::memset(dst + k, ' ', static_cast<size_t>(length - k));
  } else {
    // A length of -21 leaves room for 20 characters and the NUL.
    const int32_t cap = -length - 1;
    const int32_t k = n < cap ? n : cap;
    std::memmove(dst, src, static_cast<size_t>(k));
    dst[k] = '\0';
  }
}

HkTextPool* ensurePool() {
  HkTextPool** cell = poolCell();
  if (cell == nullptr) return nullptr;
  if (*cell == nullptr) *cell = hkEncCall22(0, -1);
  return *cell;
}

}  // namespace

char* zmsgsav(int32_t group, int32_t number, char* out, int32_t length) {
  HkTextPool** cell = poolCell();
  if (group == 0) {
    if (cell != nullptr && *cell != nullptr) hkEncCall25(*cell, 0, 0);
    return nullptr;
  }
  if (group == -1) {
    HkTextPool* pool = hkEncCall22(0, number);
    if (pool == nullptr || cell == nullptr) {
      hkStatusReport(0, static_cast<int32_t>(hkMemStatus(0)));
      return kFallback;
    }
    *cell = pool;
    return reinterpret_cast<char*>(pool);
  }
  if (group == -2) {
    if (cell != nullptr && *cell != nullptr) {
      hkEncCall26(*cell, zhostblock->task);
      *cell = nullptr;
    }
    return nullptr;
  }
  char text[kTextMax];
  int32_t textLength = kTextMax;
  const char* t = text;
  if (hkMsgTextGet(group, number, text, &textLength) != 0 || textLength < 0 || textLength > kTextMax) {
    t = kFallback;
    textLength = 4;
  }
  // Length 0 is turned into an exact fit: a text of 10 gives code -11, capacity 10 and 11 bytes in
  // the pool, so it cannot count as too long below.
  const int32_t code = length == 0 ? -textLength - 1 : length;
  const int32_t capacity = code >= 0 ? code : -code - 1;
  if (length != 0 && textLength > capacity) {
    hkDiagf("error in message file: group=%i message=%i length=%i; %s", group, number, textLength,
            "error detected by zmsgsav.");
    hkLogf("message length exceeds maximum allowed length of %i.", capacity);
  }
  if (out != nullptr) {
    fieldCopy(t, textLength, out, code);
    return out;
  }
  HkTextPool* pool = ensurePool();
  // A negative code already includes the NUL, so its magnitude is the block size.
  const int64_t bytes = code >= 0 ? code : -static_cast<int64_t>(code);
  char* block = pool != nullptr ? hkEncConvert(pool, bytes) : nullptr;
  if (block == nullptr) {
    hkLogf("%1zOut of memory in zmsgsav for group=%i message=%i msglen=%i len=%i.", group, number, textLength, code);
    hkStatusReport(0, static_cast<int32_t>(hkMemStatus(0)));
    return kFallback;
  }
  fieldCopy(t, textLength, block, code);
  return block;
}

char* zmsgtxa(int32_t group, int32_t number, char* out, int32_t width, int32_t count) {
  char text[kTextMax];
  int32_t textLength = kTextMax;
  const char* t = text;
  if (hkMsgTextGet(group, number, text, &textLength) != 0 || textLength < 0 || textLength > kTextMax) {
    t = kListFallback;
    // Must equal the length of kListFallback.
    textLength = 9;
  }
  const int32_t w = width < 0 ? -width : width;
  if (out == nullptr) {
    HkTextPool** cell = poolCell();
    // When creation is refused the pointer stays null, which the next test turns into a null
    // result.
    if (cell != nullptr && *cell == nullptr) zmsgsav(-1, -1, nullptr, 0);
    HkTextPool* pool = cell != nullptr ? *cell : nullptr;
    if (pool == nullptr) return nullptr;
    out = hkEncConvert(pool, static_cast<int64_t>(w) * (count > 0 ? count : 0));
    if (out == nullptr) return nullptr;
  }
  int32_t status = 0;
  int64_t start = 0, sub = 0, extent = 0;
  int32_t k = 0;
  while (hkTextMeasureCall7(0x20000, t, textLength, 0x7fffffff, &status, &start, &sub, &extent) >= 0) {
    ++k;
    if (sub > w) {
      hkDiagf("error in message file: group=%i message=%i length=%i; %s", group, number, textLength,
              "error detected by zmsgtxa.");
      hkLogf("length of substring %i is %i which exceeds maximum allowed length of %i.", k, sub, w);
    }
    // Substrings beyond count are still counted for the check below but not stored. With w = 8 the
    // third goes to out + 16, cut or padded to 8 characters.
    if (k <= count) fieldCopy(t + start, static_cast<int32_t>(sub), out + static_cast<int64_t>(k - 1) * w, w);
  }
  if (k != count) {
    hkDiagf("error in message file: group=%i message=%i length=%i; %s", group, number, textLength,
            "error detected by zmsgtxa.");
    hkLogf("found %i strings when exactly %i were required.", k, count);
  }
  return out;
}
