// Raising floating-point and domain faults to the host.
//
// The host's RaiseException stand-in hands the code to the math-error
// handler the core registered, on the step's thread. With no handler, or
// when the handler returns, execution continues after the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkcall.h"

// Exception codes.
constexpr uint32_t HK_EXC_FLT_OVERFLOW = 0xC0000091u;
constexpr uint32_t HK_EXC_FLT_INVALID = 0xC0000090u;
constexpr uint32_t HK_EXC_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr uint32_t HK_EXC_DOMAIN = 0xE0000001u;

// Kernel slot of the stand-in: the host kernel has no such service of its
// own, so it takes a slot far above the ones the host numbers.
constexpr int HK_SLOT_RAISE_EXCEPTION = 990;

using HkRaiseExceptionFn = void(uint32_t code, uint32_t flags, uint32_t nargs, const uint64_t* args);

// Raises `code`. Without a host (a module not yet entered) nothing happens.
inline void hkRaiseException(uint32_t code) {
  if (zhostblock == nullptr || zhostblock->components == nullptr) return;
  hkCall<HkRaiseExceptionFn>(HK_KERNEL, HK_SLOT_RAISE_EXCEPTION, code, 0u, 0u,
                             static_cast<const uint64_t*>(nullptr));
}

// The math-error record the host hands the math-error handler.
struct HkMathRecord {
  uint32_t code;   // the raised exception code
  uint32_t flags;
  uint64_t nargs;
  const uint64_t* args;
  uint32_t kind;   // byte 24: the math-error kind (HkMathKind)
  uint32_t pad;
};
static_assert(offsetof(HkMathRecord, kind) == 24);

// Math-error kinds of the record.
enum HkMathKind : uint32_t {
  HK_MATH_ZERODIVIDE = 1,
  HK_MATH_OVERFLOW = 3,
  HK_MATH_UNDERFLOW = 4,
  HK_MATH_INVALID = 13,
  HK_MATH_DOMAIN = 14,
};
