// A call of the BLAS library with every floating-point exception masked
// and the sticky flags clear, shared by the checked level-1 calls of every
// module: finish() puts the caller's environment back exactly as it was
// (its masks, flags and rounding; never a word of its own) and gives the
// code of the first of overflow, division by zero and invalid that the
// call produced, or 0.
#pragma once

#include <xmmintrin.h>

#include <cfenv>
#include <cstdint>

#include "host/hkfpe.h"

// The library splits longer level-1 calls over worker threads, whose
// floating-point flags the calling thread never sees; calls of at most this
// many elements run on the calling thread.
constexpr int32_t kBlasChunk = 8192;

namespace zmasked {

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


}  // namespace zmasked

using zmasked::MaskedCall;

// Raises the exception of a finished masked call, if any.
inline void zraiseif(uint32_t code) {
  if (code != 0) hkRaiseException(code);
}
