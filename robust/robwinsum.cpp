// The window sums run across windows: lane k of a vector accumulates
// window j + k, so that one unaligned load serves as many windows as the
// vector has lanes, and several vectors keep the adder's pipeline full.
// Each window is still its own chain of additions from its first element
// on, which is what keeps every sum equal to the plain loop's.
#include "robust/robwinsum.h"

#include <cstring>

namespace {

// The plain loop, for the windows no vector block covers.
void windowSumsPlain(const double* x, int32_t h, int32_t from, int32_t windows, double* S) {
  for (int32_t j = from; j < windows; ++j) {
    double s = 0.0;
    for (int32_t i = j; i < j + h; ++i) s += x[i];
    S[j] = s;
  }
}

typedef double Wide __attribute__((vector_size(32)));
typedef double Narrow __attribute__((vector_size(16)));

// Blocks of eight vectors of windows, then single vectors: the windows
// done. acc + x keeps the accumulator the first operand, as in the loop.
template <class V>
__attribute__((always_inline)) inline int32_t windowSumsBlocks(const double* x, int32_t h, int32_t windows,
                                                               double* S) {
  constexpr int32_t kLanes = sizeof(V) / sizeof(double), kChains = 8;
  int32_t j = 0;
  for (; j + kChains * kLanes <= windows; j += kChains * kLanes) {
    V a[kChains] = {};
    const double* p = x + j;
    for (int32_t i = 0; i < h; ++i, ++p) {
#pragma GCC unroll 8
      for (int32_t k = 0; k < kChains; ++k) {
        V v;
        std::memcpy(&v, p + k * kLanes, sizeof v);
        a[k] = a[k] + v;
      }
    }
    std::memcpy(S + j, a, sizeof a);
  }
  for (; j + kLanes <= windows; j += kLanes) {
    V a = {};
    for (int32_t i = 0; i < h; ++i) {
      V v;
      std::memcpy(&v, x + j + i, sizeof v);
      a = a + v;
    }
    std::memcpy(S + j, &a, sizeof a);
  }
  return j;
}

__attribute__((target("avx"))) int32_t windowSumsWide(const double* x, int32_t h, int32_t windows, double* S) {
  return windowSumsBlocks<Wide>(x, h, windows, S);
}

int32_t windowSumsNarrow(const double* x, int32_t h, int32_t windows, double* S) {
  return windowSumsBlocks<Narrow>(x, h, windows, S);
}

}  // namespace

void zrobwindowsums(const double* x, int32_t h, int32_t windows, double* S) {
  if (!__builtin_cpu_supports("avx")) {
    zrobwindowsumsbase(x, h, windows, S);
    return;
  }
  if (windows <= 0) return;
  windowSumsPlain(x, h, h > 0 ? windowSumsWide(x, h, windows, S) : 0, windows, S);
}

void zrobwindowsumsbase(const double* x, int32_t h, int32_t windows, double* S) {
  if (windows <= 0) return;
  windowSumsPlain(x, h, h > 0 ? windowSumsNarrow(x, h, windows, S) : 0, windows, S);
}
