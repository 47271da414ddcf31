/*
 * Fills, compares, copies and scans runs of bytes and 16-bit units, taking 16 or 32 bytes a step
 * where the build and the processor allow and single elements for the rest. The all-equal tests
 * rest on the span scans: a run is uniform when no differing position is found. Both byte scans
 * come from one template, while the unit scan picks a plain or a wide form by count. The only
 * state kept between calls is the cached processor check, so the routines may be called in any
 * order.
 */
#include "support/zmemory.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZMEM_HAVE_WIDE 1
#endif

namespace {

inline const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }
inline uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// Bytes from p up to the next 16-byte boundary (0 when aligned).
inline int64_t headTo16(const void* p) {
  // The outer mask turns 16 into 0 for an aligned address; an address ending in hex 3 gives 13.
  return static_cast<int64_t>((16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15);
}

inline bool overlaps(const void* a, const void* b, int64_t n) {
  auto x = reinterpret_cast<uintptr_t>(a);
  auto y = reinterpret_cast<uintptr_t>(b);
  auto len = static_cast<uintptr_t>(n);
  // The ranges are half-open, so areas that only touch do not overlap: at 100 and 110 with n = 10,
  // 110 < 110 fails.
  return x < y + len && y < x + len;
}

#if defined(__SSE2__)
inline int ctz32(uint32_t v) { return __builtin_ctz(v); }
#endif

}  // namespace

int32_t zmemallbyte(int32_t c, const void* buf, int64_t n) {
  if (n <= 0) return 1;
  // Null has to be caught here: the span scan answers -1 for it, which the next line would read as
  // all equal.
  if (buf == nullptr) return 0;
  return zmemspan(buf, n, c) < 0 ? 1 : 0;
}

int32_t zwmemallbyte(char16_t wc, const char16_t* wbuf, int64_t n) {
  if (n <= 0) return 1;
  if (wbuf == nullptr) return 0;
  return zwmemspan(wbuf, n, wc) < 0 ? 1 : 0;
}

void zmemfill(void* dst, int32_t value, int64_t n) {
  if (dst == nullptr || n <= 0) return;
  uint8_t* d = bytes(dst);
  uint8_t v = static_cast<uint8_t>(value);
  int64_t i = 0;
#if defined(__SSE2__)
  int64_t head = headTo16(d);
  // At least one whole block must remain after the head. With an address ending in 5 the head is
  // 11, so blocks start at n = 27; shorter fills are left to the last loop.
  if (n >= 16 && n >= head + 16) {
    for (; i < head; ++i) d[i] = v;
    __m128i block = _mm_set1_epi8(static_cast<char>(v));
    for (; i + 16 <= n; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(d + i), block);
  }
#endif
  for (; i < n; ++i) d[i] = v;
}

void zwmemfill(void* dst, char16_t value, int64_t n) {
  if (dst == nullptr || n <= 0) return;
  uint8_t* d = bytes(dst);
  int64_t i = 0;  // units written
#if defined(__SSE2__)
  // An even address reaches a 16-byte boundary in whole units.
  if ((reinterpret_cast<uintptr_t>(d) & 1) == 0) {
    // In units: an address ending in 6 is 10 bytes, or 5 units, short of the boundary.
    int64_t head = headTo16(d) / 2;
    if (n >= 8 && n >= head + 8) {
      for (; i < head; ++i) std::memcpy(d + 2 * i, &value, 2);
      __m128i block = _mm_set1_epi16(static_cast<short>(value));
      for (; i + 8 <= n; i += 8) _mm_store_si128(reinterpret_cast<__m128i*>(d + 2 * i), block);
    }
  }
#endif
  // memcpy stores the unit because d may be odd, where a direct char16_t store would be
  // misaligned.
  for (; i < n; ++i) std::memcpy(d + 2 * i, &value, 2);
}

int32_t zmemcompare(const void* a, const void* b, int64_t n) {
  if (n <= 0) return 0;
  int r = std::memcmp(a, b, static_cast<size_t>(n));
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t zwmemcompare(const char16_t* a, const char16_t* b, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    // Whole units are compared, since memcmp on a little-endian machine would see the low byte
    // first and put 0x0100 below 0x00FF.
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void zmemcopy(const void* src, void* dst, int64_t n) {
  if (n <= 0) return;
  const uint8_t* s = bytes(src);
  uint8_t* d = bytes(dst);
  // memcpy requires disjoint areas, so overlapping ones take the loop at any length.
  if (n > 96 && !overlaps(s, d, n)) {
    std::memcpy(d, s, static_cast<size_t>(n));
    return;
  }
  // Two bytes at a time from the start: each pair is read before it is stored.
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    uint8_t b0 = s[i];
    uint8_t b1 = s[i + 1];
    d[i] = b0;
    d[i + 1] = b1;
  }
  if (i < n) d[i] = s[i];
}

void zmemmove(const void* src, void* dst, int64_t n) {
  if (n <= 0) return;
  const uint8_t* s = bytes(src);
  uint8_t* d = bytes(dst);
  auto sa = reinterpret_cast<uintptr_t>(s);
  auto da = reinterpret_cast<uintptr_t>(d);
  // Only a destination starting inside the source needs the backward walk; a forward copy would
  // overwrite source bytes not yet read.
  if (da > sa && da < sa + static_cast<uintptr_t>(n)) {
    // From the end, in chunks no longer than the distance: no chunk's
    // destination overlaps a source byte still to be read.
    auto dist = static_cast<int64_t>(da - sa);
    int64_t pos = n;
    while (pos > 0) {
      // With distance 3 and n = 8 the chunks are bytes 5-7, 2-4 and 0-1. None exceeds the
      // distance, so each memcpy has disjoint areas.
      int64_t len = dist < pos ? dist : pos;
      pos -= len;
      std::memcpy(d + pos, s + pos, static_cast<size_t>(len));
    }
    return;
  }
  zmemcopy(src, dst, n);
}

namespace {

// The position of the first byte that equals c (Equal) or differs from it
// (!Equal), or -1: byte by byte up to a 16-byte boundary, then 16 bytes a
// step, then the tail.
template <bool Equal>
int64_t firstByte(const void* buf, int64_t n, int32_t c) {
  if (buf == nullptr || n <= 0) return -1;
  const uint8_t* p = bytes(buf);
  uint8_t v = static_cast<uint8_t>(c);
  int64_t i = 0;
#if defined(__SSE2__)
  int64_t head = headTo16(p);
  if (n >= head + 16) {
    for (; i < head; ++i) {
      if ((p[i] == v) == Equal) return i;
    }
    __m128i fill = _mm_set1_epi8(static_cast<char>(v));
    for (; i + 16 <= n; i += 16) {
      __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(p + i));
      uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, fill)));
      // Bit k stands for byte i + k. The inversion also sets the upper 16 bits, which must be
      // cleared or a uniform block would seem to hold a difference.
      uint32_t found = Equal ? same : ~same & 0xFFFF;
      if (found != 0) return i + ctz32(found);
    }
  }
#endif
  for (; i < n; ++i) {
    if ((p[i] == v) == Equal) return i;
  }
  return -1;
}

}  // namespace

int64_t zmemindex(const void* buf, int64_t n, int32_t c) { return firstByte<true>(buf, n, c); }

int64_t zmemspan(const void* buf, int64_t n, int32_t c) { return firstByte<false>(buf, n, c); }

int64_t zwmemspanplain(const char16_t* wbuf, int64_t n, char16_t wc) {
  if (wbuf == nullptr || n <= 0) return -1;
  for (int64_t i = 0; i < n; ++i) {
    if (wbuf[i] != wc) return i;
  }
  return -1;
}

#if defined(ZMEM_HAVE_WIDE)
namespace {

// 0 not yet known, 1 without and 2 with 256-bit integer compares (AVX2 with
// the OS saving the YMM state). Decided on first use: no load-time code.
std::atomic<int> wideSupport{0};

bool detectWide() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool osxsave = (c & (1u << 27)) != 0;
  bool avx = (c & (1u << 28)) != 0;
  // This test must come before xgetbv, which faults when the system has not enabled it.
  if (!osxsave || !avx) return false;
  uint32_t xlo = 0, xhi = 0;
  __asm__ volatile("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
  // Bits 1 and 2 stand for the XMM and YMM state; both must be enabled.
  if ((xlo & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}

bool haveWide() {
  // Relaxed order is enough: threads racing here compute the same answer, and no other data
  // depends on the flag.
  int s = wideSupport.load(std::memory_order_relaxed);
  if (s == 0) {
    s = detectWide() ? 2 : 1;
    wideSupport.store(s, std::memory_order_relaxed);
  }
  return s == 2;
}

// Compiled for AVX2 whatever the build's target, so it may be called only after haveWide()
// returned true.
__attribute__((target("avx2"))) int64_t wideSpan(const char16_t* wbuf, int64_t n, char16_t wc) {
  __m256i fill = _mm256_set1_epi16(static_cast<short>(wc));
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wbuf + i));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(block, fill)));
    // Each unit owns two mask bits. If unit 3 is the first to differ, bits 6 and 7 are clear, the
    // count of trailing zeros of ~mask is 6, and half of that is 3.
    if (mask != 0xFFFFFFFFu) return i + __builtin_ctz(~mask) / 2;
  }
  for (; i < n; ++i) {
    if (wbuf[i] != wc) return i;
  }
  return -1;
}

}  // namespace
#endif

int64_t zwmemspanwide(const char16_t* wbuf, int64_t n, char16_t wc) {
  if (wbuf == nullptr || n <= 0) return -1;
#if defined(ZMEM_HAVE_WIDE)
  if (haveWide()) return wideSpan(wbuf, n, wc);
#endif
  return zwmemspanplain(wbuf, n, wc);
}

int64_t zwmemspan(const char16_t* wbuf, int64_t n, char16_t wc) {
  // Below 16 units the wide form could not take even one 256-bit step.
  return n >= 16 ? zwmemspanwide(wbuf, n, wc) : zwmemspanplain(wbuf, n, wc);
}

void zupcase(char* buf, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - ('a' - 'A'));
  }
}

void zlowcase(char* buf, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (buf[i] >= 'A' && buf[i] <= 'Z') buf[i] = static_cast<char>(buf[i] + ('a' - 'A'));
  }
}
