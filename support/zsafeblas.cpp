#include "support/zsafeblas.h"

#include <xmmintrin.h>

#include <cfenv>
#include <cstdint>

#include "host/hkfpe.h"

extern "C" {
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y,
            const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
}

namespace {

// The library splits longer level-1 calls over worker threads, whose
// floating-point flags the calling thread never sees; calls of at most this
// many elements run on the calling thread.
constexpr int32_t kBlasChunk = 8192;

// The exception flags and masks of MXCSR, which the x87 status word and
// the FE_ constants number alike.
constexpr unsigned kCsrFlags = 0x003Fu;
constexpr unsigned kCsrMasks = 0x1F80u;
static_assert(FE_INVALID == 0x01 && FE_DIVBYZERO == 0x04 && FE_OVERFLOW == 0x08);

// The exception flags of the x87 unit.
inline unsigned x87Flags() {
  uint16_t status;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  return status & kCsrFlags;
}

// A library call with every exception masked and the sticky flags clear.
// finish() puts the caller's environment back exactly as it was and gives
// the code of the first exception the call produced, or 0.
//
// The library's level-1 kernels compute in SSE registers, so MXCSR alone
// is saved, masked with its flags clear, and restored: saving and loading
// the whole environment (the x87 unit's too) costs several times a short
// call, and the LU makes one per row update. The x87 flags are still
// read: when the caller left some (nothing here computes on that unit),
// the whole environment is held as before; flags the call itself would
// leave there count and are cleared.
class MaskedCall {
 public:
  MaskedCall() : csr_(_mm_getcsr()), whole_(x87Flags() != 0) {
    if (whole_) {
      std::feholdexcept(&saved_);
    } else {
      _mm_setcsr((csr_ | kCsrMasks) & ~kCsrFlags);
    }
  }
  uint32_t finish() {
    unsigned x87 = x87Flags();
    unsigned flags = (x87 | _mm_getcsr()) & (FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    if (whole_) {
      std::fesetenv(&saved_);
    } else {
      if (x87 != 0) std::feclearexcept(FE_ALL_EXCEPT);
      _mm_setcsr(csr_);
    }
    if ((flags & FE_OVERFLOW) != 0) return HK_EXC_FLT_OVERFLOW;
    if ((flags & FE_DIVBYZERO) != 0) return HK_EXC_FLT_DIVIDE_BY_ZERO;
    if ((flags & FE_INVALID) != 0) return HK_EXC_FLT_INVALID;
    return 0;
  }

 private:
  unsigned csr_;
  bool whole_;
  fenv_t saved_{};
};

void raiseIf(uint32_t code) {
  if (code != 0) hkRaiseException(code);
}

// Start of the chunk [first, first + len) of a vector of n elements walked
// with increment inc.
inline const double* chunkBase(const double* v, int32_t inc, int32_t n, int32_t first,
                               int32_t len) {
  if (inc >= 0) return v + static_cast<int64_t>(first) * inc;
  return v + static_cast<int64_t>(n - first - len) * -static_cast<int64_t>(inc);
}

}  // namespace

void zsafedaxpy(double* y, const double* x, int32_t n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (n == 1) {
    y[0] += a * x[0];
    return;
  }
  if (n == 2) {
    y[0] += a * x[0];
    y[1] += a * x[1];
    return;
  }
  const int one = 1;
  MaskedCall call;
  for (int32_t first = 0; first < n; first += kBlasChunk) {
    int len = n - first < kBlasChunk ? n - first : kBlasChunk;
    daxpy_(&len, &a, x + first, &one, y + first, &one);
  }
  raiseIf(call.finish());
}

void zaxpy3(double* z, const double* y, const double* x, int32_t n, double a) {
  if (n <= 0) return;
  if (z == y) {
    zsafedaxpy(z, x, n, a);
    return;
  }
  if (a == 0.0) {
    for (int32_t i = 0; i < n; ++i) z[i] = y[i];
    return;
  }
  for (int32_t i = 0; i < n; ++i) z[i] = y[i] + a * x[i];
}

double zsafeddot(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n) {
  if (n <= 0) return 0.0;
  double sum = 0.0;
  MaskedCall call;
  for (int32_t first = 0; first < n; first += kBlasChunk) {
    int len = n - first < kBlasChunk ? n - first : kBlasChunk;
    int ix = incx;
    int iy = incy;
    double part = ddot_(&len, chunkBase(x, incx, n, first, len), &ix,
                        chunkBase(y, incy, n, first, len), &iy);
    sum = first == 0 ? part : sum + part;
  }
  raiseIf(call.finish());
  return sum;
}

void zscalecopy(double* dst, const double* src, int32_t n, double a) {
  for (int32_t i = 0; i < n; ++i) dst[i] = a * src[i];
}

double zdotkernel(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  int64_t i = 0;
  for (; i + 1 < n; i += 2) s += x[i] * y[i] + x[i + 1] * y[i + 1];
  if (i < n) s += x[i] * y[i];
  return s;
}
