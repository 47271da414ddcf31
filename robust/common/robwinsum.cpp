// The window sums run across windows: lane l of a vector accumulates one
// window, so that one load serves as many windows as the vector has lanes,
// and enough vectors run side by side to keep the arithmetic units busy.
// Each window is still its own chain of additions from its first element
// on, which is what keeps every sum equal to the plain loop's. The widest
// vectors the processor has are chosen when the kernel runs.
#include "robust/common/robwinsum.h"

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "support/zattn.h"

namespace {

// The plain loop, for the windows no vector block covers.
void windowSumsPlain(const double* x, int32_t h, int32_t from, int32_t windows, double* S) {
  for (int32_t j = from; j < windows; ++j) {
    double s = 0.0;
    for (int32_t i = j; i < j + h; ++i) s += x[i];
    S[j] = s;
  }
}

}  // namespace

#pragma GCC push_options
#pragma GCC target("avx512f")
namespace robwin512 {
constexpr int32_t kLanes = 8, kChains = 16, kFused = 8;
inline __m512d fused(__m512d acc, __m512d x, __m512d unit) { return _mm512_fmadd_pd(x, unit, acc); }
#include "robust/common/robwinsumblock.h"
}  // namespace robwin512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace robwin256 {
constexpr int32_t kLanes = 4, kChains = 14, kFused = 7;
inline __m256d fused(__m256d acc, __m256d x, __m256d unit) { return _mm256_fmadd_pd(x, unit, acc); }
#include "robust/common/robwinsumblock.h"
}  // namespace robwin256
#pragma GCC pop_options

// The baseline of every x86-64 processor, which has no multiply-add.
namespace robwin128 {
constexpr int32_t kLanes = 2, kChains = 8, kFused = 0;
inline __m128d fused(__m128d acc, __m128d x, __m128d) { return acc + x; }
#include "robust/common/robwinsumblock.h"
}  // namespace robwin128

int32_t zrobwindowbits() {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return 128;
  return __builtin_cpu_supports("avx512f") ? 512 : 256;
}

void zrobwindowsumson(int32_t bits, const double* x, int32_t h, int32_t windows, double* S) {
  if (windows <= 0) return;
  int32_t done = 0;
  if (h > 0) {
    // The widest vectors whose block the windows fill.
    if (bits >= 512 && windows >= robwin512::kLanes * robwin512::kChains) {
      done = robwin512::blocks(x, h, windows, S);
    } else if (bits >= 256 && windows >= robwin256::kLanes * robwin256::kChains) {
      done = robwin256::blocks(x, h, windows, S);
    } else {
      done = robwin128::blocks(x, h, windows, S);
    }
  }
  windowSumsPlain(x, h, done, windows, S);
}

void zrobwindowsums(const double* x, int32_t h, int32_t windows, double* S) {
  zrobwindowsumson(zrobwindowbits(), x, h, windows, S);
}

int32_t zrobwindowunit() {
  const int32_t bits = zrobwindowbits();
  return bits >= 512 ? robwin512::kLanes * robwin512::kChains
                     : bits >= 256 ? robwin256::kLanes * robwin256::kChains : robwin128::kLanes * robwin128::kChains;
}

void RobWindowSums::refill() {
  // Blocks of about kBlockWork additions, whole blocks of the vector
  // kernel, so that long windows still give a poll every few milliseconds.
  if (want_ == 0) {
    const int32_t unit = zrobwindowunit();
    const int64_t byWork = h_ > 0 ? kBlockWork / h_ : kBlock;
    want_ = byWork >= kBlock ? kBlock : byWork < unit ? unit : static_cast<int32_t>(byWork / unit * unit);
  }
  const int32_t left = windows_ - from_;
  got_ = left < want_ ? left : want_;
  at_ = 0;
  if (stopped_ || got_ <= 0) {
    std::memset(sums_, 0, sizeof sums_);
    if (got_ <= 0) got_ = kBlock;
    return;
  }
  zrobwindowsums(x_ + from_, h_, got_, sums_);
  from_ += got_;
  // The work of the block: h additions a window.
  stopped_ = zattnstop(static_cast<int64_t>(h_) * got_);
}
