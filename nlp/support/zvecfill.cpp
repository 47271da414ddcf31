#include "nlp/support/zvecfill.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "host/hostblock.h"

namespace {

// The processor-capability bit of the host's option word that says the
// processor has 256-bit vector units.
constexpr uint32_t kWideBit = 0x20;

// Element by element until v reaches an `align`-byte boundary; returns the
// elements written.
inline int32_t fillHead(double value, double* v, int32_t n, uintptr_t align) {
  int32_t i = 0;
  while (i < n && (reinterpret_cast<uintptr_t>(v + i) & (align - 1)) != 0) v[i++] = value;
  return i;
}

__attribute__((target("avx"))) int32_t fillWide(double value, double* v, int32_t n) {
  const __m256d w = _mm256_set1_pd(value);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm256_store_pd(v + i, w);
    _mm256_store_pd(v + i + 4, w);
    _mm256_store_pd(v + i + 8, w);
    _mm256_store_pd(v + i + 12, w);
  }
  return i;
}

int32_t fillNarrow(double value, double* v, int32_t n) {
  const __m128d w = _mm_set1_pd(value);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_store_pd(v + i, w);
    _mm_store_pd(v + i + 2, w);
    _mm_store_pd(v + i + 4, w);
    _mm_store_pd(v + i + 6, w);
  }
  return i;
}

}  // namespace

void zvecfill(double value, double* v, int32_t n) {
  if (n <= 0) return;
  if ((reinterpret_cast<uintptr_t>(v) & 7) != 0) {
    // A vector off its natural alignment: byte copies, element by element.
    for (int32_t i = 0; i < n; ++i) std::memcpy(reinterpret_cast<unsigned char*>(v) + 8 * static_cast<int64_t>(i), &value, 8);
    return;
  }
  int32_t i = 0;
  {
    const bool wide = (zhostoptword & kWideBit) != 0 && __builtin_cpu_supports("avx");
    const uintptr_t align = wide ? 32 : 16;
    const int32_t block = wide ? 16 : 8;
    // Only worth the alignment step when a whole block remains after it.
    const int32_t head = static_cast<int32_t>(((align - (reinterpret_cast<uintptr_t>(v) & (align - 1))) & (align - 1)) / 8);
    if (n - head >= block) {
      i = fillHead(value, v, n, align);
      i += wide ? fillWide(value, v + i, n - i) : fillNarrow(value, v + i, n - i);
    }
  }
  for (; i < n; ++i) v[i] = value;
}
