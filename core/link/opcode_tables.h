// Per-operation-code constant tables of the core: the kind mask that typing
// ORs into an operation's flag word, and the layout of the element-kernel
// table of ABS .. NORMAL.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/opcodes.h"

struct ValueDesc;
struct CoreState;

// One u32 per operation code: OpKindBit values.
extern const std::array<uint32_t, OP_CODE_COUNT> OpKindMask;

// An element kernel: writes n results for the n elements of arg.
using QorElemKernel = void(double* out, const ValueDesc* arg, int64_t n, CoreState* cs);

// Rows of the kernel table, in code order from OP_ABS; qorelemfunc serves
// code c with row c - OP_ABS.
enum ElemKernelRow : int {
  EK_ABS = 0,      // qorelemabs
  EK_EXP = 1,      // qorelemexp
  EK_LOG = 2,      // qorelemlog
  EK_INT = 3,      // qorelemint
  EK_SQRT = 4,     // qorelemsqrt
  EK_UNIFORM = 5,  // qorelemuni
  EK_NORMAL = 6,   // qorelemnor
  ELEM_KERNEL_COUNT = 7,
};
static_assert(OP_NORMAL - OP_ABS + 1 == ELEM_KERNEL_COUNT);

constexpr int elemkernelrow(int code) { return code - OP_ABS; }

// Names of the kernels, by row.
extern const char* const ElemKernelNames[ELEM_KERNEL_COUNT];

// The kernel table (CoreState::kernels): a 96-byte block from the host pool;
// rows ELEM_KERNEL_COUNT and up stay null.
struct ElemKernelTable {
  QorElemKernel* entry[12];
};
static_assert(sizeof(ElemKernelTable) == 96);
