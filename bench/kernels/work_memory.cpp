// The core's work memory for the kernels outside a step: the C heap.
#include <cstdlib>

#include "core/step/memory.h"

void* qortmpget(void** cell, int64_t n) {
  void* block = n >= 0 ? std::calloc(1, n > 0 ? static_cast<size_t>(n) : 1) : nullptr;
  if (cell != nullptr) *cell = block;
  return block;
}

void qortmpfree(void** cell) {
  if (cell == nullptr) return;
  std::free(*cell);
  *cell = nullptr;
}
